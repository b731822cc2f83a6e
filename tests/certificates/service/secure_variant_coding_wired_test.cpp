// Secure variant coding on demand: with no fitting variant-coding user certificate stored, the
// service requests one from the user's dynamic variant-coding permission at the PKI backend
// double and signs with it; a stored one whose permission asks for renewal is renewed first. The
// signatures are checked with libsodium under the issued certificate's key.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/x509.h>
#include <sodium.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificates/control/search/search_session.hpp"
#include "certificates/control/tools/sign_coding_data_engine.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "pki_service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace doubles = mervane::testing::doubles;
namespace base64 = common::control::base64;
using common::control::Bytes;
using entity::CertificateType;

// The raw Ed25519 key of a certificate (Base64 of its DER), read with OpenSSL from the key's bit
// string: the issued key's algorithm is the workstation's own identifier, which OpenSSL does not
// turn into a key object.
Bytes publicKeyOf(const std::string& certificateBase64) {
    const Bytes der = base64::decode(certificateBase64);
    const unsigned char* at = der.data();
    X509* x509 = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
    if (!x509) throw std::runtime_error("no certificate");
    const unsigned char* bits = nullptr;
    int length = 0;
    const bool read =
        X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, X509_get_X509_PUBKEY(x509)) == 1;
    Bytes key = read && length == 32 ? Bytes(bits, bits + length) : Bytes();
    X509_free(x509);
    if (key.empty()) throw std::runtime_error("no Ed25519 key");
    return key;
}

bool verifiesEd25519ph(const Bytes& publicKey, const Bytes& message, const std::string& signatureBase64) {
    Bytes signature = base64::decode(signatureBase64);
    if (signature.size() != 64) return false;
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, message.data(), message.size());
    return crypto_sign_ed25519ph_final_verify(&state, signature.data(), publicKey.data()) == 0;
}

class SecureVariantCodingOnDemandTest : public PkiServiceFixture {
protected:
    void SetUp() override {
        PkiServiceFixture::SetUp();
        ASSERT_GE(sodium_init(), 0);
        searchSession = std::make_unique<control::search::SessionAdapter<users::Session>>(users->session);
        engine = std::make_unique<control::tools::MervaneSignCodingDataEngine>(
            control::tools::MervaneSignCodingDataEngine::Services{*searchSession, certificates->searchEngine,
                                                                  certificates->factory, logger, messages,
                                                                  users->crypto});
        tools->signCodingDataEngine = engine.get();
        loginAs("TESTUSER");
        importChain();
    }
    void TearDown() override {
        tools->signCodingDataEngine = nullptr;
        PkiServiceFixture::TearDown();
    }

    // A dynamic variant-coding permission under the double's backend, known to the double and
    // stored for the user, with VIN and ECU left to the CSR. No user role: the CSR engine refuses
    // one on anything but diagnostic and time certificates, so the backend sends none here.
    void variantCodingPermission(const std::string& renewal) {
        auto seeded = doubles::seed::permission(doubles::role::VARIANT_CODING_USER, backend.pki().backend());
        seeded.userRole = std::nullopt;
        seeded.renewal = renewal;
        backend.addPermission("TESTUSER", seeded);
        auto p = std::make_shared<entity::PermissionEntity>();
        p->enrollmentId = seeded.enrollmentId;
        p->pkiRole = std::string("0x09");
        p->targetVINDefinedByCsr = true;
        p->targetECUDefinedByCsr = true;
        p->renewal = renewal;
        p->valid = true;
        transactions->run([&] { permissionRepository->create(p); });
        enrollmentId = *seeded.enrollmentId;
    }
    std::size_t issuedCount() {
        std::size_t count = 0;
        for (const auto& issued : backend.issued())
            if (issued.resource == doubles::paths::certificates) ++count;
        return count;
    }
    // The CSRs (Base64) the double received at the certificates resource, in order.
    std::vector<std::string> sentCsrs() {
        std::vector<std::string> csrs;
        for (const auto& request : backend.http().requestsTo(doubles::paths::certificates))
            for (const auto& element : nlohmann::json::parse(request.body)) csrs.push_back(element.at("csr"));
        return csrs;
    }
    void answerNextWithoutCertificate() {
        backend.http().script({"POST", std::string(doubles::paths::certificates)},
                              doubles::script::answer(doubles::HttpResponse::json(200, R"([{}])")));
    }
    std::vector<entity::CertificatePtr> issuedRows() {
        return transactions->run([&] {
            return certificates->repository.findByType<entity::Certificate>(
                users->session.getCurrentUser(), CertificateType::VARIANT_CODE_USER_CERTIFICATE);
        });
    }
    // The permission's signing requests waiting under the backend.
    std::vector<entity::CertificatePtr> waitingCsrs() {
        return transactions->run([&] {
            return certificates->lookups.findCsrsByEnrollmentId(
                enrollmentId, users->session.getCurrentUser(),
                common::control::hex::bytesToHex(backend.pki().backend().keyIdentifier));
        });
    }
    // The stored certificate that the answer carries.
    entity::CertificatePtr storedOf(const entity::ExtendedVariantCoding& result) {
        for (const auto& row : issuedRows())
            if (tools->factory.getCertificateBytes(*row) ==
                base64::decode(result.varCodingCertificate.value_or("")))
                return row;
        return nullptr;
    }
    // The stored certificate ends in `days` days, as one issued long ago would.
    void endsIn(const entity::CertificatePtr& certificate, int days) {
        transactions->run([&] {
            (*certificates->repository.findCertificate(*certificate->getEntityId()))->x509.validTo =
                std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
                std::chrono::days(days);
        });
    }
    entity::SecureVariantCodingInput input() const {
        return {base64::encode(backend.pki().backend().keyIdentifier), base64::encode(data),
                std::string("ECU_7"), std::string("WDB12345678901234")};
    }
    void expectSignedBy(const entity::ExtendedVariantCoding& result, const Bytes& issued) {
        ASSERT_TRUE(result.varCodingCertificate && result.signature) << result.getErrorMessage().value_or("");
        EXPECT_EQ(base64::decode(*result.varCodingCertificate), issued);
        EXPECT_TRUE(verifiesEd25519ph(publicKeyOf(*result.varCodingCertificate), data, *result.signature));
    }

    const Bytes data{'c', 'o', 'd', 'i', 'n', 'g'};
    std::string enrollmentId;
    std::unique_ptr<control::search::SessionAdapter<users::Session>> searchSession;
    std::unique_ptr<control::tools::MervaneSignCodingDataEngine> engine;
};

TEST_F(SecureVariantCodingOnDemandTest, NothingStoredRequestsOneCertificateThatSignsThenTheStoreServes) {
    variantCodingPermission("P30D");
    const auto result = service->signing.secureVariantCoding(input());
    ASSERT_EQ(issuedCount(), 1u);
    EXPECT_EQ(backend.issued().back().enrollmentId, std::optional<std::string>(enrollmentId));
    expectSignedBy(result, backend.issued().back().certificate);
    EXPECT_EQ(logger.withCode("000502").size(), 1u);
    // The CSR named the requested targets, since the permission leaves both to it.
    const auto stored = storedOf(result);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->extensions.targetECU, std::optional<std::string>("ECU_7"));
    EXPECT_EQ(stored->extensions.targetVIN, std::optional<std::string>("WDB12345678901234"));
    EXPECT_TRUE(waitingCsrs().empty());

    // The same request again: the stored certificate signs, nothing is asked.
    const auto again = service->signing.secureVariantCoding(input());
    EXPECT_EQ(issuedCount(), 1u);
    EXPECT_EQ(again.varCodingCertificate, result.varCodingCertificate);
}

TEST_F(SecureVariantCodingOnDemandTest, AnAnswerWithoutCertificateKeepsTheCsrThatTheNextRequestSendsAgain) {
    variantCodingPermission("P30D");
    answerNextWithoutCertificate();
    try {
        service->signing.secureVariantCoding(input());
        ADD_FAILURE() << "signed without a certificate";
    } catch (const entity::CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate was not downloaded from PKI.");
    }
    const auto waiting = waitingCsrs();
    ASSERT_EQ(waiting.size(), 1u) << "the CSR outlives the request's rollback";

    const auto result = service->signing.secureVariantCoding(input());
    const auto csrs = sentCsrs();
    ASSERT_EQ(csrs.size(), 2u);
    EXPECT_EQ(csrs[0], csrs[1]) << "the stored CSR went again";
    expectSignedBy(result, backend.issued().back().certificate);
    const auto stored = storedOf(result);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getEntityId(), waiting[0]->getEntityId()) << "the CSR row became the certificate";
    EXPECT_TRUE(waitingCsrs().empty());
}

TEST_F(SecureVariantCodingOnDemandTest, TheSigningCertificateIsRenewedOnceWhenItsPermissionSaysSo) {
    variantCodingPermission("P30D");
    const auto first = service->signing.secureVariantCoding(input());
    ASSERT_EQ(issuedCount(), 1u);
    const auto old = storedOf(first);
    ASSERT_TRUE(old);
    const Bytes oldDer = backend.issued().back().certificate;

    // Ten days left of a thirty-day renewal period, but the PKI delivers nothing: the old one signs.
    endsIn(old, 10);
    answerNextWithoutCertificate();
    expectSignedBy(service->signing.secureVariantCoding(input()), oldDer);
    EXPECT_EQ(sentCsrs().size(), 2u);

    const auto renewed = service->signing.secureVariantCoding(input());
    ASSERT_EQ(issuedCount(), 2u);
    expectSignedBy(renewed, backend.issued().back().certificate);
    const auto fresh = storedOf(renewed);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->extensions.targetECU, old->extensions.targetECU);
    EXPECT_EQ(fresh->extensions.targetVIN, old->extensions.targetVIN);
    // The import puts the renewed certificate in the old one's place.
    ASSERT_EQ(issuedRows().size(), 1u);
    EXPECT_EQ(issuedRows()[0]->getEntityId(), fresh->getEntityId());

    // Not due: it signs, nothing is asked.
    const auto later = service->signing.secureVariantCoding(input());
    EXPECT_EQ(issuedCount(), 2u);
    EXPECT_EQ(later.varCodingCertificate, renewed.varCodingCertificate);
}

TEST_F(SecureVariantCodingOnDemandTest, ACertificateOfNoDynamicPermissionIsNeverRenewed) {
    variantCodingPermission("P30D");
    const auto first = service->signing.secureVariantCoding(input());
    const auto stored = storedOf(first);
    ASSERT_TRUE(stored);
    endsIn(stored, 1);
    transactions->run([&] {
        (*certificates->repository.findCertificate(*stored->getEntityId()))->store.enrollmentId =
            std::string("E-OTHER");
    });
    const auto again = service->signing.secureVariantCoding(input());
    EXPECT_EQ(issuedCount(), 1u);
    EXPECT_EQ(sentCsrs().size(), 1u);
    EXPECT_EQ(again.varCodingCertificate, first.varCodingCertificate);
}

TEST_F(SecureVariantCodingOnDemandTest, WithoutAUsablePermissionOrBackendNothingIsAsked) {
    const Bytes unknownBackend(20, 0x5A);
    // Each case adds its permission to those before it.
    struct Case {
        const char* why;
        std::optional<entity::TextList> addsPermissionFor;  // ECUs of a permission fixed to them
        bool unknownBackend;
        std::string message;
    };
    const Case cases[] = {
        {"no dynamic variant-coding permission", std::nullopt, false,
         "Dynamic variant coding permission not found"},
        {"the only permission is fixed to another ECU", entity::TextList{"ECU_8"}, false,
         "Dynamic variant coding permission not found for the given targetVIN and targetECU"},
        {"a permission fits, the backend key identifier names no stored backend", entity::TextList{"ECU_7"},
         true,
         "Backend not found for the given backendSKI: " + common::control::hex::bytesToHex(unknownBackend)},
    };
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.addsPermissionFor) {
            auto p = std::make_shared<entity::PermissionEntity>();
            p->enrollmentId = "E-FIXED-" + std::to_string(++added);
            p->pkiRole = std::string("0x09");
            p->targetECU = *c.addsPermissionFor;
            p->targetVINDefinedByCsr = true;
            p->renewal = std::string("P30D");
            transactions->run([&] { permissionRepository->create(p); });
        }
        auto request = input();
        if (c.unknownBackend) request.backendSubjectKeyIdentifier = base64::encode(unknownBackend);
        try {
            service->signing.secureVariantCoding(request);
            ADD_FAILURE() << "signed";
        } catch (const entity::SecureVariantCodingException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
    EXPECT_TRUE(sentCsrs().empty());
    EXPECT_TRUE(logger.withCode("000049").empty()) << "no CSR was made";
}

}  // namespace
}  // namespace mervane::certificates::service::testing
