// The pre-supply VIN statuses over a forged store: dynamic permissions, a backend CA and
// certificates per VIN whose lifetimes are chosen so that their colours give every status.

#include <gtest/gtest.h>

#include "certificates/update/task/task_fixture.hpp"
#include "certificates/update/task/update_pre_supply_configurations_task.hpp"
#include "common/control/kavro_exception.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::certificates::update::task::test {
namespace {

namespace forge = mervane::testing::forge;
using entity::PreSupplyConfigurationStatus;
using Status = std::optional<PreSupplyConfigurationStatus>;

class PreSupplyStatusTest : public PkiTaskFixture {
protected:
    void SetUp() override {
        PkiTaskFixture::SetUp();
        task = std::make_unique<MervaneUpdatePreSupplyConfigurationsTask>(*taskWiring);
        loginAs("TESTUSER");
        root = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
        backendCa = forge::forgeX509(forge::forRole(forge::Role::BACKEND_CA, &root));
        const auto rootRow = store(root, nullptr);
        backendRow = store(backendCa, rootRow);
        permit("enr-1");
        permit("enr-2");
    }
    void TearDown() override {
        task.reset();
        PkiTaskFixture::TearDown();
    }

    entity::CertificatePtr store(const forge::ForgedCertificate& forged, const entity::CertificatePtr& parent,
                                 std::optional<std::string> enrollment = std::nullopt,
                                 std::optional<std::string> vin = std::nullopt) {
        return transactions->run([&] {
            auto record = forge::toRecord(forged, users->session.getCurrentUser());
            if (parent) record->setParent(parent);
            record->store.enrollmentId = enrollment;
            if (vin) record->extensions.targetVIN = vin;
            certificates->repository.create(record);
            return entity::CertificatePtr(record);
        });
    }
    void permit(const std::string& enrollment) {
        transactions->run([&] {
            auto p = std::make_shared<entity::PermissionEntity>();
            p->enrollmentId = enrollment;
            p->pkiRole = std::string("0x03");
            p->userRole = std::string("0x06");
            p->targetVINDefinedByCsr = true;
            permissionRepository->create(p);
        });
    }
    // A diagnostic certificate of that VIN and permission with `left` days of `days` to go.
    void certificate(const std::string& vin, const std::string& enrollment, int left, int days = 100) {
        auto options = forge::forRole(forge::Role::DIAGNOSTIC, &backendCa);
        options.serial = {static_cast<std::uint8_t>(++serials)};
        options.subject = "CN=Diag " + std::to_string(serials);
        options.notBefore = forge::daysFromNow(left - days);
        options.notAfter = forge::daysFromNow(left);
        store(forge::forgeX509(options), backendRow, enrollment, vin);
    }
    void addVin(const std::string& vin) {
        transactions->run([&] {
            preSupplyRepository->create({"", *users->session.getCurrentUser()->getEntityId(), vin,
                                         PreSupplyConfigurationStatus::PENDING});
        });
    }
    std::map<std::string, Status> statuses() {
        return transactions->run([&] {
            std::map<std::string, Status> out;
            for (const auto& row :
                 preSupplyRepository->findConfigurationsByUser(users->session.getCurrentUser()))
                out[row.targetVIN] = row.targetVINStatus;
            return out;
        });
    }

    std::unique_ptr<MervaneUpdatePreSupplyConfigurationsTask> task;
    forge::ForgedCertificate root, backendCa;
    entity::CertificatePtr backendRow;
    int serials = 10;
};

// Two dynamic permissions and one backend CA: a complete set is two certificates per VIN.
TEST_F(PreSupplyStatusTest, LifetimesGiveEveryStatus) {
    struct Case {
        const char* vin;
        std::vector<std::pair<const char*, int>> certificates;  // permission, days left of 100
        PreSupplyConfigurationStatus status;
    };
    const Case cases[] = {
        {"WVWZZZ1JZXW000001", {{"enr-1", 90}, {"enr-2", 78}}, PreSupplyConfigurationStatus::SUCCESS},
        {"WVWZZZ1JZXW000002", {{"enr-1", 90}, {"enr-2", 30}}, PreSupplyConfigurationStatus::WARNING},
        {"WVWZZZ1JZXW000003", {{"enr-1", 90}, {"enr-2", 20}}, PreSupplyConfigurationStatus::FAILED},
        {"WVWZZZ1JZXW000004", {{"enr-1", 90}, {"enr-2", -1}}, PreSupplyConfigurationStatus::FAILED},
        {"WVWZZZ1JZXW000005", {{"enr-1", 90}}, PreSupplyConfigurationStatus::FAILED},
        {"WVWZZZ1JZXW000006",
         {{"enr-1", 90}, {"enr-2", 90}, {"enr-2", 80}},
         PreSupplyConfigurationStatus::FAILED},
    };
    for (const auto& c : cases) {
        addVin(c.vin);
        for (const auto& [enrollment, left] : c.certificates) certificate(c.vin, enrollment, left);
    }
    task->updatePreSupplyVINsStatus();
    const auto now = statuses();
    for (const auto& c : cases) EXPECT_EQ(now.at(c.vin), Status(c.status)) << c.vin;

    // A green bound of 80 leaves 78 % neither green nor yellow (above 75): "warn".
    settings["CERT_LIFETIME_GREEN_THRESHHOLD"] = "80";
    task->updatePreSupplyVINsStatus();
    EXPECT_EQ(statuses().at("WVWZZZ1JZXW000001"), Status(PreSupplyConfigurationStatus::FAILED));
}

TEST_F(PreSupplyStatusTest, WithoutDynamicPermissionsEveryVinFails) {
    addVin("WVWZZZ1JZXW000001");
    certificate("WVWZZZ1JZXW000001", "enr-1", 90);
    certificate("WVWZZZ1JZXW000001", "enr-2", 90);
    task->updatePreSupplyVINsStatus();
    ASSERT_EQ(statuses().at("WVWZZZ1JZXW000001"), Status(PreSupplyConfigurationStatus::SUCCESS));

    transactions->run([&] { permissionRepository->deleteRevokedPermissions("TESTUSER", std::nullopt); });
    task->updatePreSupplyVINsStatus();
    EXPECT_EQ(statuses().at("WVWZZZ1JZXW000001"), Status(PreSupplyConfigurationStatus::FAILED));
}

TEST_F(PreSupplyStatusTest, AThresholdThatIsNoIntegerFailsTheRunAndChangesNothing) {
    addVin("WVWZZZ1JZXW000001");
    certificate("WVWZZZ1JZXW000001", "enr-1", 90);
    settings["CERT_LIFETIME_YELLOW_THRESHHOLD"] = "25%";
    EXPECT_THROW(task->updatePreSupplyVINsStatus(), common::control::MervaneConfigurationException);
    EXPECT_EQ(statuses().at("WVWZZZ1JZXW000001"), Status(PreSupplyConfigurationStatus::PENDING));
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
