// The ETM root replacement package step against the PKI backend double: the catalogue, the
// preferred role, the holders under each active entry's signing backend, the details per
// holder with the package check, and what is stored.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "certificates/update/task/download_etm_rrp_task.hpp"
#include "certificates/update/task/task_fixture.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::update::task::test {
namespace {

namespace paths = doubles::paths;
namespace script = doubles::script;

class EtmRrpTest : public PkiTaskFixture {
protected:
    void SetUp() override {
        PkiTaskFixture::SetUp();
        task = std::make_unique<MervaneDownloadETMRRPTask>(*taskWiring);
        loginAs("TESTUSER");
    }
    void TearDown() override {
        task.reset();
        PkiTaskFixture::TearDown();
    }

    static Permission permissionOfRole(const char* userRole) {
        Permission p;
        p.userRole = userRole;
        p.pkiRole = "0x03";
        return p;
    }
    long storedPackages() {
        auto lease = database->acquire();
        auto statement = lease->prepare("SELECT count(*) FROM R_ECUTM_RRP");
        statement.step();
        return static_cast<long>(statement.getInt64(0));
    }
    Packages stepResult() {
        const auto result = session->stepResult(UpdateSteps::DOWNLOAD_ETM_REPLACEMENT_PACKAGES);
        return result.has_value() ? std::any_cast<Packages>(result) : Packages();
    }
    std::vector<std::string> rrpCodes() {
        std::vector<std::string> out;
        for (const auto& r : logger.audit())
            if (r.className == MervaneDownloadETMRRPTask::CLASS_NAME) out.push_back(r.logId);
        return out;
    }

    std::unique_ptr<MervaneDownloadETMRRPTask> task;
};

TEST_F(EtmRrpTest, AValidPackageIsStoredAndAHolderWithABadRootSignatureIsSkipped) {
    importChain();
    const auto first = storedDiagnostic("WVWZZZ1JZXW000001");
    storedDiagnostic("WVWZZZ1JZXW000002");
    setUserSetting("USER_ROLE", "Supplier,After-Sales BASIC");
    const auto valid = backend.addRootReplacementPackage(backend.pki().backend(), "rrp-1");
    backend.addRootReplacementPackage(backend.pki().backend(), "rrp-off", false);
    backend.withModel([](doubles::PkiModel& model) {
        doubles::RootReplacementPackageEntry broken;
        broken.catalogue = {{"id", "rrp-broken"}, {"active", true}};
        model.rootReplacementPackages.push_back(broken);
    });
    // The first holder's details carry a root signature that does not verify.
    auto tampered = valid.details;
    std::string signature = tampered["targetEtmRootCertSig"];
    signature[0] = signature[0] == '0' ? '1' : '0';
    tampered["targetEtmRootCertSig"] = signature;
    backend.http().script(
        {"POST", std::string(paths::rootReplacementPackages) + "/rrp-1"},
        script::answer(doubles::HttpResponse::json(200, nlohmann::json{{"data", tampered}}.dump())));

    const UpdateRun run{UpdateType::FULL, session->run("test")};
    logger.clear();
    pushes.clear();
    task->downloadListWithDetails(run, {permissionOfRole("0x06")}, {{first}});

    EXPECT_EQ(backend.http().requestsTo(std::string(paths::rootReplacementPackages) + "/rrp-1").size(), 2u)
        << "the next holder is still handled";
    EXPECT_TRUE(backend.http().requestsTo(std::string(paths::rootReplacementPackages) + "/rrp-off").empty());
    EXPECT_EQ(storedPackages(), 1);
    const auto packages = stepResult();
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0]->catalogueId, std::optional<std::string>("rrp-1"));

    const std::vector<std::string> codes{"000239", "000060", "000062", "000501X", "000710X", "000240"};
    EXPECT_EQ(rrpCodes(), codes);
    EXPECT_EQ(logger.withCode("000710X")[0].message,
              "Root RRP Signature from ETM RRP response with catalogue id: rrp-1 from PKI not verified");
    EXPECT_EQ(logger.withCode("000501X")[0].message,
              "Mandatory fields from ETM RRP response with catalogue id: rrp-broken from PKI are empty");
    EXPECT_EQ(logger.withCode("000239")[0].message,
              "FULL Update - Start Download ETM Root Replacement Packages process.");
    EXPECT_EQ(session->state().currentRetry, 0);

    // A second run keeps the stored package and stores no second one.
    task->downloadListWithDetails(run, {permissionOfRole("0x06")}, {{first}});
    EXPECT_EQ(storedPackages(), 2) << "the holder that failed before gets its package now";
    task->downloadListWithDetails(run, {permissionOfRole("0x06")}, {{first}});
    EXPECT_EQ(storedPackages(), 2);

    // An entry that left the catalogue loses its packages when another entry is handled.
    backend.withModel([](doubles::PkiModel& model) {
        std::erase_if(model.rootReplacementPackages,
                      [](const auto& p) { return p.catalogue.value("id", "") == "rrp-1"; });
    });
    backend.addRootReplacementPackage(backend.pki().backend(), "rrp-2");
    task->downloadListWithDetails(run, {permissionOfRole("0x06")}, {{first}});
    EXPECT_EQ(storedPackages(), 2) << "rrp-1 gone, rrp-2 for both holders";
    session->setNotRunning(run);
}

TEST_F(EtmRrpTest, WithoutDownloadedCertificatesNothingIsAskedAndTheStepStillReports) {
    importChain();
    backend.addRootReplacementPackage(backend.pki().backend(), "rrp-1");
    const UpdateRun run{UpdateType::DIFFERENTIAL, session->run("test")};
    logger.clear();
    pushes.clear();
    task->downloadListWithDetails(run, {permissionOfRole("0x06")}, {{}, {}});
    EXPECT_TRUE(backend.http().requestsTo(paths::rootReplacementPackages).empty());
    EXPECT_EQ(rrpCodes(), std::vector<std::string>({"000239", "000240"}));
    EXPECT_TRUE(stepResult().empty());
    EXPECT_EQ(pushes.addresses(), std::vector<std::string>(2, "/topic/newCertsUpdateStep"));

    // A run that has ended does nothing at all.
    session->setNotRunning(run);
    logger.clear();
    task->downloadListWithDetails(run, {permissionOfRole("0x06")}, {{storedDiagnostic()}});
    EXPECT_TRUE(rrpCodes().empty());
}

TEST_F(EtmRrpTest, PreferredRole) {
    struct Case {
        const char* why;
        std::string userRoles;
        std::vector<const char*> permissionRoles;
        std::optional<std::string> role;  // none: the step fails
    };
    const Case cases[] = {
        {"the lowest position wins", "Supplier,After-Sales BASIC", {"0x06", "0x01"}, "Supplier"},
        {"a permission role further down",
         "Production,After-Sales BASIC,Supplier",
         {"0x01", "0x06"},
         "After-Sales BASIC"},
        {"pieces are not trimmed", "Supplier, After-Sales BASIC", {"0x06"}, std::nullopt},
        {"no piece matches", "Production", {"0x06"}, std::nullopt},
        {"blank codes count for nothing", "Supplier", {" ", "0x01"}, "Supplier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setUserSetting("USER_ROLE", c.userRoles);
        std::vector<Permission> permissions;
        for (const char* role : c.permissionRoles) permissions.push_back(permissionOfRole(role));
        if (c.role) {
            EXPECT_EQ(task->findHighPriorityUserRole(permissions), *c.role);
        } else {
            EXPECT_THROW(task->findHighPriorityUserRole(permissions),
                         common::control::KAVROCertificateException);
        }
    }
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
