// The ETM ECU certificate download against the PKI backend double: the certificate the double
// issues for a stored ETM signing request is checked and imported in the caller's transaction;
// answers scripted with forged certificates fail the basic or the extended rules.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/update/task/download_etm_ecu_task.hpp"
#include "certificates/update/task/task_fixture.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::certificates::update::task::test {
namespace {

namespace paths = doubles::paths;
namespace script = doubles::script;
namespace forge = mervane::testing::forge;
namespace base64 = common::control::base64;

class EtmEcuTest : public PkiTaskFixture {
protected:
    void SetUp() override {
        PkiTaskFixture::SetUp();
        task = std::make_unique<DownloadETMEcuTask>(
            DownloadETMEcuWiring{*transactions, logger, messages, certificates->engine, certificates->factory,
                                 certificates->environment, pki()});
        loginAs("TESTUSER");
    }
    void TearDown() override {
        task.reset();
        PkiTaskFixture::TearDown();
    }

    // A stored ETM signing request and the request for the ETM endpoint.
    integration::ETMECURequest request() {
        entity::ETMCertificateSigningRequest r;
        r.setValid(true);
        r.certificateType = "ETM ECU Certificate";
        r.subject = "CN=ETM ECU";
        r.uniqueECUID = "UECU-ETM-0001";
        transactions->run([&] {
            return csrEngine->createETMCertificateInSignRequestState(
                r, false, control::validation::ValidationFailureOutput::outputFailureWithThrow(), true);
        });
        integration::ETMECURequest out;
        out.csr = r.signature;
        out.aki = backend.pki().etm().ski();
        return out;
    }
    std::size_t storedEtmEcus() {
        return transactions->run([&] {
            return certificates->searchEngine
                .findCertificatesByType<entity::MervaneCertificate>(
                    users->session.getCurrentUser(), entity::CertificateType::ETM_ECU_CERTIFICATE)
                .size();
        });
    }
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (const auto& r : logger.withCode("000728")) out.push_back(r.message.substr(0, 41));
        return out;
    }

    std::unique_ptr<DownloadETMEcuTask> task;
};

TEST_F(EtmEcuTest, AValidCertificateIsStoredWithTheCallersTransaction) {
    const auto r = request();
    logger.clear();
    const auto answer = task->executeWithoutRetry(r);
    ASSERT_TRUE(answer && answer->certificate);
    EXPECT_TRUE(answer->id.has_value()) << "the answer as the backend sent it";
    EXPECT_EQ(storedEtmEcus(), 1u);
    const std::vector<std::string> expected{
        "Request ETM ECU Certificate from PKI for ", "Start Download ETM ECU Certificate from P",
        "Received ETM ECU Certificate from PKI:ETM", "Stop Download ETM ECU Certificate from PK"};
    EXPECT_EQ(records(), expected) << "the stop records carry the request too";

    // A caller that fails afterwards takes the import back with it.
    const auto second = request();
    EXPECT_THROW(transactions->run([&] {
        task->executeWithoutRetry(second);
        throw std::runtime_error("the caller fails");
    }),
                 std::runtime_error);
    EXPECT_EQ(storedEtmEcus(), 1u);
}

// Each failing answer raises the one error with the type's text and the AKI, imports nothing
// and writes no stop record.
TEST_F(EtmEcuTest, FailingAnswers) {
    const auto root = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
    auto expiredOptions = forge::forRole(forge::Role::ETM_ECU, &root);
    expiredOptions.notBefore = forge::daysFromNow(-30);
    expiredOptions.notAfter = forge::daysFromNow(-1);
    auto noUniqueIdOptions = forge::forRole(forge::Role::ETM_ECU, &root);
    noUniqueIdOptions.privateExtensions.uniqueEcuIds.reset();
    struct Case {
        const char* why;
        std::optional<forge::CertificateOptions> options;  // none: the answer has no certificate
        bool error;
    };
    const Case cases[] = {
        {"validity ended: a basic rule", expiredOptions, true},
        {"no unique ECU id: an extended rule", noUniqueIdOptions, true},
        {"no certificate in the answer", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        nlohmann::json body{{"id", "etm-1"}};
        std::string aki;
        if (c.options) {
            const auto forged = forge::forgeX509(*c.options);
            body["certificate"] = base64::encode(forged.der);
            aki = *certificates->factory.getCertificateFromBase64(base64::encode(forged.der))
                       ->getAuthorityKeyIdentifier();
        }
        backend.http().script({"POST", std::string(paths::etmEcuCertificate)},
                              script::answer(doubles::HttpResponse::json(200, body.dump())));
        logger.clear();
        const auto r = request();
        if (c.error) {
            try {
                task->executeWithoutRetry(r);
                ADD_FAILURE() << "no error";
            } catch (const entity::InvalidETMEcuDetailException& e) {
                EXPECT_EQ(std::string(e.what()), "ETM ECU Certificate cert from ETM ECU response with aki: " +
                                                     aki + " from PKI is invalid");
            }
            EXPECT_EQ(logger.withCode("000728").size(), 2u) << "no stop records";
        } else {
            const auto answer = task->executeWithoutRetry(r);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->id, std::optional<std::string>("etm-1"));
            EXPECT_FALSE(answer->certificate);
            EXPECT_EQ(logger.withCode("000728").size(), 4u);
        }
        EXPECT_EQ(storedEtmEcus(), 0u);
    }
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
