// Every query that the wired import runs for one certificate finds its rows through an index:
// over a table of 10,000 certificates a full scan of R_CERTIFICATE per imported certificate
// makes an import quadratic.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "certificates/control/importing/certificates_components.hpp"
#include "common/control/base64.hpp"
#include "common/control/metadata_manager.hpp"
#include "import_fixture.hpp"
#include "users/users_components.hpp"
#include "users/users_fixture.hpp"

namespace mervane::certificates::control::importing::test {
namespace {

namespace base64 = common::control::base64;
using forge::Role;

constexpr int kStoredRows = 10000;

class ImportQueryPlanTest : public users::testing::UsersFixture {
protected:
    void SetUp() override {
        databaseOptions.connection.statementObserver = [this](std::string_view sql) {
            std::lock_guard lock(mutex);
            if (recording) statements.insert(std::string(sql));
        };
        UsersFixture::SetUp();
        users::UsersOptions options;
        options.hostName = [this] { return hostName; };
        usersComponents = std::make_unique<users::UsersComponents>(*transactions, *configurator, logger,
                                                                   messages, clock, options);
        usersComponents->session.setApplicationStarted(true);
        users::startDefaultUser(usersComponents->session, usersComponents->factory,
                                usersComponents->repository, usersComponents->settings);
        certificates = std::make_unique<CertificatesComponents>(
            CertificatesWiring{*transactions, messages, logger, usersComponents->session,
                               usersComponents->repository, usersComponents->crypto, *configurator});
        fillStore();
    }
    void TearDown() override {
        certificates.reset();
        usersComponents.reset();
        UsersFixture::TearDown();
    }

    // Rows of another user, so that the default user's chain stays as the import builds it.
    void fillStore() {
        auto lease = database->acquire();
        lease->execute("BEGIN IMMEDIATE");
        lease->execute("INSERT INTO R_USER (F_ID, F_USER_NAME) VALUES ('filler-user', 'filler')");
        auto insert = lease->prepare(
            "INSERT INTO R_CERTIFICATE (F_ID, F_USER_ID, F_SUBJECT, F_ISSUER, F_SERIAL_NO, "
            "F_SUBJECT_KEY_IDENTIFIER, F_AUTHORITY_KEY_IDENTIFIER, F_SUBJECT_PUBLIC_KEY, F_SIGNATURE, "
            "F_CERTIFICATE_TYPE, F_STATE, F_ECU_ID, F_SPECIAL_ECU, DTYPE) VALUES "
            "(?1, 'filler-user', ?2, 'CN=Filler Backend', ?3, ?4, 'AA-BB', ?5, ?6, ?7, 'ISSUED', ?8, '0', "
            "'MervaneCertificate')");
        const char* types[] = {"ECU_CERTIFICATE", "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE",
                               "BACKEND_CA_CERTIFICATE"};
        for (int i = 0; i < kStoredRows; ++i) {
            const std::string n = std::to_string(i);
            insert.bind(1, "filler-" + n)
                .bind(2, "CN=Filler " + n)
                .bind(3, "0" + n)
                .bind(4, "SK-" + n)
                .bind(5, "PK-" + n)
                .bind(6, "SIG-" + n)
                .bind(7, types[i % 3])
                .bind(8, "UECU-" + n);
            insert.execute();
            insert.reset();
        }
        lease->execute("COMMIT");
    }

    // Compares one of the columns that single out a certificate (the shared ones, user, parent,
    // type, state and authority key, do not).
    static bool identifiesRows(const std::string& text) {
        for (const char* column :
             {"F_ID=", "F_ID =", "F_SUBJECT_KEY_IDENTIFIER=", "F_SUBJECT_KEY_IDENTIFIER =", "F_SERIAL_NO=",
              "F_SERIAL_NO =", "F_SUBJECT_PUBLIC_KEY=", "F_SUBJECT_PUBLIC_KEY =", "F_SIGNATURE=",
              "F_SIGNATURE ="}) {
            if (text.find(column) != std::string::npos) return true;
        }
        return false;
    }

    std::vector<std::string> planOf(const std::string& sql) {
        auto lease = database->acquire();
        auto explain = lease->prepare("EXPLAIN QUERY PLAN " + sql);
        std::vector<std::string> details;
        while (explain.step()) details.push_back(explain.getText(3));
        return details;
    }

    std::mutex mutex;
    bool recording = false;
    std::set<std::string> statements;
    std::unique_ptr<users::UsersComponents> usersComponents;
    std::unique_ptr<CertificatesComponents> certificates;
};

TEST_F(ImportQueryPlanTest, NoQueryOfAnImportedCertificateScansTheCertificateTable) {
    auto rootOptions = forge::forRole(Role::ROOT_CA);
    const auto root = forge::forgeX509(rootOptions);
    const auto backend = forge::forgeX509(forge::forRole(Role::BACKEND_CA, &root));
    // Root, backend and ECU certificate are placed. The others are refused after their lookups
    // ran: the user certificates find no signing request, the link no second backend and the
    // enhanced-rights certificate no diagnostic holder.
    std::vector<forge::ForgedCertificate> leaves;
    std::uint8_t serial = 0x10;
    for (Role role : {Role::ECU, Role::TIME, Role::VARIANT_CODING_USER, Role::ETM_ECU, Role::DIAGNOSTIC,
                      Role::BACKEND_CA_LINK}) {
        auto options = forge::forRole(role, &backend);
        options.serial = {++serial};
        if (role == Role::ETM_ECU) options.privateKeyIdentifier = false;
        leaves.push_back(forge::forgeX509(options));
    }
    const auto enhanced = forge::forgeAttribute(forge::forEnhancedRights(&backend, leaves[4]));

    std::vector<std::string> list{base64::encode(root.der), base64::encode(backend.der)};
    for (const auto& leaf : leaves) list.push_back(base64::encode(leaf.der));
    list.push_back(base64::encode(enhanced.der));
    // A second import of the same list runs the duplicate checks against stored rows.
    std::vector<std::string> again = list;

    {
        std::lock_guard lock(mutex);
        recording = true;
    }
    const auto rows = certificates->engine.importCertificatesFromBase64NewTransaction(list, false, true);
    certificates->engine.importCertificatesFromBase64NewTransaction(again, false, true);
    {
        std::lock_guard lock(mutex);
        recording = false;
    }
    int imported = 0;
    for (const auto& row : rows) imported += row.isSuccess ? 1 : 0;
    EXPECT_EQ(imported, 3) << "root, backend and ECU certificate did not go the whole way";

    int examined = 0;
    for (const auto& sql : statements) {
        if (sql.find("R_CERTIFICATE") == std::string::npos) continue;
        if (sql.rfind("SELECT", 0) != 0 && sql.rfind("UPDATE", 0) != 0 && sql.rfind("DELETE", 0) != 0)
            continue;
        ++examined;
        const bool identifying = identifiesRows(sql);
        for (const auto& detail : planOf(sql)) {
            if (detail.find("TABLE R_CERTIFICATE ") == std::string::npos) continue;
            EXPECT_EQ(detail.find("SCAN TABLE R_CERTIFICATE"), std::string::npos)
                << sql << "\n  plan: " << detail;
            // A lookup of one certificate by its keys must search by them, not read every
            // certificate of the user, of one type or under one parent.
            if (identifying) {
                EXPECT_TRUE(identifiesRows(detail)) << sql << "\n  plan: " << detail;
            }
        }
    }
    EXPECT_GT(examined, 5);
}

}  // namespace
}  // namespace mervane::certificates::control::importing::test
