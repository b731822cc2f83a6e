// The backend comparison on forged CA states over a store that holds the backend double's root
// and two backend CAs (the second not known to the PKI).

#include <gtest/gtest.h>

#include "certificates/update/task/download_task_fixture.hpp"
#include "certificates/update/task/update_backends_task.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using entity::CertificatePKIState;
using entity::CertificateType;
using Subjects = std::vector<std::string>;

class UpdateBackendsTaskTest : public TaskFixture {
protected:
    void SetUp() override {
        TaskFixture::SetUp();
        prepareStore();
    }

    const doubles::CaCertificate& root() { return backend.pki().root(); }
    const doubles::CaCertificate& known() { return backend.pki().backend(0); }
    const doubles::CaCertificate& unknown() { return backend.pki().backend(1); }

    // Every row starts from the same stored marks; the second backend is not known to the PKI.
    void resetStore() {
        transactions->run([&] {
            for (auto& ca : cas()) {
                ca->store.pkiState = CertificatePKIState::ACTIVE;
                ca->extensions.linkCertTs = std::string("1");
                if (ca->getType() == CertificateType::BACKEND_CA_CERTIFICATE) {
                    ca->extensions.storedZkNo = std::string("Z1");
                    ca->extensions.storedEcuPackageTs = std::string("1");
                    ca->workstation.pkiKnown = ca->x509.subject != unknown().subject;
                }
            }
        });
    }
    static BackendIdentifier identifier(const doubles::CaCertificate& ca, bool backendCa) {
        BackendIdentifier i;
        i.subjectKeyIdentifier = ca.ski();
        i.type = std::string(backendCa ? "SUB_CA" : "ROOT_CA");
        i.pkiState = std::string("active");
        i.linkCertTs = std::string("1");
        if (backendCa) {
            i.zkNo = std::string("Z1");
            i.ecuPackageTs = std::string("1");
        }
        return i;
    }
    static Subjects subjects(const UpdateRootAndBackendsResult& result) {
        Subjects out;
        for (const auto& c : result.certificates) out.push_back(c->x509.subject.value_or("?"));
        return out;
    }
};

TEST_F(UpdateBackendsTaskTest, ComparisonTable) {
    const std::string R = root().subject, B = known().subject;
    struct Row {
        const char* why;
        // Changes the identifiers [root, known backend, unknown backend] or the stored state.
        std::function<void(std::vector<BackendIdentifier>&)> identifiers;
        std::function<void(entity::MervaneCertificate& knownBackend)> stored;
        Subjects ecu, rootLinks, backendLinks, compared;
        // The known backend's stored ZK number, ECU package time stamp and PKI state afterwards.
        std::optional<std::string> zkNo = std::string("Z1"), ecuPackageTs = std::string("1");
        CertificatePKIState state = CertificatePKIState::ACTIVE;
    };
    const std::vector<Row> rows = {
        {"nothing changed", {}, {}, {}, {}, {}, {R, B}},
        {"a changed ZK number lists the backend and is stored at once",
         [](auto& ids) { ids[1].zkNo = std::string("Z2"); },
         {},
         {B},
         {},
         {},
         {R, B},
         std::string("Z2")},
        {"a changed ECU package time stamp lists the backend but is left for the markers",
         [](auto& ids) { ids[1].ecuPackageTs = std::string("2"); },
         {},
         {B},
         {},
         {},
         {R, B}},
        {"a root's changed link time stamp goes under the root links only",
         [](auto& ids) { ids[0].linkCertTs = std::string("2"); },
         {},
         {},
         {R},
         {},
         {R, B}},
        {"a known backend's changed link time stamp goes under both link keys",
         [](auto& ids) { ids[1].linkCertTs = std::string("2"); },
         {},
         {},
         {B},
         {B},
         {R, B}},
        {"SUB_CA in another letter case is a backend",
         [](auto& ids) {
             ids[1].type = std::string("sub_Ca");
             ids[1].zkNo = std::string("Z3");
         },
         {},
         {B},
         {},
         {},
         {R, B},
         std::string("Z3")},
        {"any other type is a root, and no root has the backend's key",
         [](auto& ids) {
             ids[1].type = std::string("BACKEND_CA");
             ids[1].zkNo = std::string("Z3");
         },
         {},
         {},
         {},
         {},
         {R}},
        {"an absent type is a root", [](auto& ids) { ids[1].type.reset(); }, {}, {}, {}, {}, {R}},
        {"stored and received ZK numbers both absent are unchanged",
         [](auto& ids) { ids[1].zkNo.reset(); },
         [](entity::MervaneCertificate& b) { b.extensions.storedZkNo = std::nullopt; },
         {},
         {},
         {},
         {R, B},
         std::nullopt},
        {"the PKI state follows the identifier",
         [](auto& ids) { ids[1].pkiState = std::string("preactivation"); },
         {},
         {},
         {},
         {},
         {R, B},
         std::string("Z1"),
         std::string("1"),
         CertificatePKIState::PREACTIVE},
        {"a backend unknown to the PKI is left out and keeps its state",
         [](auto& ids) {
             ids[2].zkNo = std::string("Z9");
             ids[2].linkCertTs = std::string("9");
             ids[2].pkiState = std::string("preactivation");
         },
         {},
         {},
         {},
         {},
         {R, B}},
        {"a CA named twice is compared twice; the second time its ZK number is already new",
         [](auto& ids) {
             ids[1].zkNo = std::string("Z2");
             ids.push_back(ids[1]);
         },
         {},
         {B},
         {},
         {},
         {R, B, B},
         std::string("Z2")},
        {"key identifiers in any hex form; one that names nothing changes nothing",
         [](auto& ids) {
             auto& ski = *ids[1].subjectKeyIdentifier;
             for (auto& c : ski) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             ids[0].subjectKeyIdentifier = std::string("00-11-22");
         },
         {},
         {},
         {},
         {},
         {B}},
    };
    MervaneUpdateBackendsTask task(*wiring);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        resetStore();
        if (row.stored) transactions->run([&] { row.stored(*storedCa(known())); });
        std::vector<BackendIdentifier> ids = {identifier(root(), false), identifier(known(), true),
                                              identifier(unknown(), true)};
        if (row.identifiers) row.identifiers(ids);
        const BackendMapping mapping =
            transactions->run([&] { return task.updateBackends(UpdateType::DIFFERENTIAL, ids); });
        ASSERT_EQ(mapping.size(), 4u);
        EXPECT_EQ(subjects(mapping.at(CertificateType::ECU_CERTIFICATE)), row.ecu);
        EXPECT_EQ(subjects(mapping.at(CertificateType::ROOT_CA_LINK_CERTIFICATE)), row.rootLinks);
        EXPECT_EQ(subjects(mapping.at(CertificateType::BACKEND_CA_LINK_CERTIFICATE)), row.backendLinks);
        EXPECT_EQ(subjects(mapping.at(CertificateType::NO_TYPE)), row.compared);
        const auto b = storedCa(known());
        EXPECT_EQ(b->extensions.storedZkNo, row.zkNo);
        EXPECT_EQ(b->extensions.storedEcuPackageTs, row.ecuPackageTs);
        EXPECT_EQ(b->store.pkiState, row.state);
        EXPECT_EQ(b->extensions.linkCertTs, std::optional<std::string>("1"))
            << "link marks are the markers' work";
        const auto other = storedCa(unknown());
        EXPECT_EQ(other->extensions.storedZkNo, std::optional<std::string>("Z1"));
        EXPECT_EQ(other->store.pkiState, CertificatePKIState::ACTIVE);
    }
}

TEST_F(UpdateBackendsTaskTest, RecordsNameTheStoredAndTheNewValues) {
    resetStore();
    std::vector<BackendIdentifier> ids = {identifier(root(), false), identifier(known(), true)};
    ids[1].zkNo = std::string("Z2");
    ids[0].linkCertTs = std::string("7");
    MervaneUpdateBackendsTask task(*wiring);
    transactions->run([&] { task.updateBackends(UpdateType::FULL, ids); });
    const std::string ski = *storedCa(known())->getSubjectKeyIdentifier();
    const std::string rootSki = *storedCa(root())->getSubjectKeyIdentifier();
    ASSERT_EQ(count("000544"), 1u);
    EXPECT_EQ(logger.withCode("000544")[0].message,
              "FULL Update - Update for BSKI " + ski + " - ZK Number Z1 -> Z2, ECU Package Timestamp 1 -> 1");
    EXPECT_EQ(count("000543"), 0u);
    ASSERT_EQ(count("000683"), 1u);
    EXPECT_EQ(logger.withCode("000683")[0].message,
              "FULL Update - Update for SKI " + rootSki + " - Link Certificate Timestamp 1 -> 7");
    EXPECT_EQ(count("000682"), 2u) << "the backend's link, compared for both link keys";
    for (const auto& r : logger.audit()) EXPECT_EQ(r.className, "UpdateBackendsTask");
}

TEST_F(UpdateBackendsTaskTest, ExecuteReportsCommitsAndResets) {
    resetStore();
    std::vector<BackendIdentifier> ids = {identifier(root(), false), identifier(known(), true)};
    ids[1].zkNo = std::string("Z2");
    MervaneUpdateBackendsTask task(*wiring);
    const UpdateRun run = open(UpdateType::DIFFERENTIAL);
    session->retry("https://pki/identifiers");
    pushes.clear();
    logger.clear();
    const auto mapping = task.execute(run, ids);
    EXPECT_EQ(subjects(mapping.at(CertificateType::ECU_CERTIFICATE)), Subjects{known().subject});
    EXPECT_EQ(steps(), (std::vector<std::string>{"UPDATE_BACKENDS updateStartUpdateBackendIdentifiers",
                                                 "UPDATE_BACKENDS updateStopUpdateBackendIdentifiers"}));
    EXPECT_EQ(logger.audit().front().logId, "000542");
    EXPECT_EQ(logger.audit().front().message,
              "DIFFERENTIAL Update - Start update of ZK Numbers and ECU Package Timestamps.");
    EXPECT_EQ(logger.audit().back().logId, "000545");
    EXPECT_EQ(session->state().currentRetry, 0);
    EXPECT_EQ(session->state().endpoint, std::optional<std::string>(""));
    const auto result = session->stepResult(UpdateSteps::UPDATE_BACKENDS);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::any_cast<std::vector<BackendIdentifier>>(result).size(), 2u);
    EXPECT_EQ(storedCa(known())->extensions.storedZkNo, std::optional<std::string>("Z2")) << "committed";
}

TEST_F(UpdateBackendsTaskTest, ABadIdentifierRollsEverythingBack) {
    MervaneUpdateBackendsTask task(*wiring);
    struct Bad {
        const char* why;
        std::function<void(BackendIdentifier&)> spoil;
    };
    const std::vector<Bad> bad = {
        {"key identifier not hex", [](BackendIdentifier& i) { i.subjectKeyIdentifier = std::string("XYZ"); }},
        {"unknown PKI state", [](BackendIdentifier& i) { i.pkiState = std::string("retired"); }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        resetStore();
        std::vector<BackendIdentifier> ids = {identifier(known(), true), identifier(known(), true)};
        ids[0].zkNo = std::string("Z2");
        b.spoil(ids[1]);
        const UpdateRun run = open();
        EXPECT_THROW(task.execute(run, ids), common::control::KAVROException);
        session->setNotRunning(run);
        EXPECT_EQ(storedCa(known())->extensions.storedZkNo, std::optional<std::string>("Z1"));
    }
}

TEST_F(UpdateBackendsTaskTest, ACancelledRunGetsFourEmptyKeysAndNothingElse) {
    resetStore();
    MervaneUpdateBackendsTask task(*wiring);
    const UpdateRun run = open();
    session->cancel();
    pushes.clear();
    logger.clear();
    std::vector<BackendIdentifier> ids = {identifier(known(), true)};
    ids[0].zkNo = std::string("Z2");
    const auto mapping = task.execute(run, ids);
    ASSERT_EQ(mapping.size(), 4u);
    for (const auto& [type, result] : mapping) EXPECT_TRUE(result.certificates.empty());
    EXPECT_TRUE(logger.audit().empty());
    EXPECT_TRUE(steps().empty());
    EXPECT_EQ(storedCa(known())->extensions.storedZkNo, std::optional<std::string>("Z1"));
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
