/*
 * Builds the factory, importer and engine of the certificate import around test doubles that
 * record what reaches them, so tests read lists and counters and need no database. A call enters
 * at the engine or the importer, meets validationFor and OpenPolicy, and ends in OrderedChain,
 * which keeps the placed certificates as a tree. Chain3 supplies the certificates, and tests steer
 * the outcome through failingSubject, refuseAll, replaceWith and the policy. SetUp must have run
 * before the engine or the importer is used.
 */
#pragma once

// The importer and the import entry points over forged certificates and PKCS#12 files, with a
// chain of trust that places a certificate only under an already placed issuer, so the order of
// an import shows in what it refuses.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "certificates/control/importing/import_certificates_engine.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/pkcs12_fixtures.hpp"
#include "users/user.hpp"

namespace mervane::certificates::control::importing::test {

namespace forge = mervane::testing::forge;
using entity::CertificateType;

class OrderedChain : public ChainPlacement {
public:
    std::vector<std::string> placed;                  // subjects in placing order
    std::vector<entity::CertificatePtr> replaceWith;  // recorded as superseded on the next placing
    bool refuseAll = false;

    ErrorList addCertificateToUserStore(chain::CertificateList& userCertificates, Holder& holder,
                                        bool) override {
        // Checking first guarantees that the issuer call below finds a certificate to hang a
        // non-root under; without it a null pointer would be dereferenced.
        auto errors = checkChainOfTrust(userCertificates, holder);
        if (!errors.empty()) return errors;
        const auto& c = holder.getCertificate();
        if (c->getType() == CertificateType::ROOT_CA_CERTIFICATE)
            userCertificates.push_back(c);
        else
            issuer(userCertificates, *c)->getChildren().push_back(c);
        placed.push_back(c->x509.subject.value_or(""));
        // A refused certificate returns earlier and leaves replaceWith in place. Clearing it after
        // use keeps the later certificates of the same import from reporting the same replacement.
        if (!replaceWith.empty()) {
            holder.addPossibleReplaceableCertificate(replaceWith);
            replaceWith.clear();
        }
        return {};
    }
    ErrorList checkChainOfTrust(chain::CertificateList& userCertificates, Holder& holder) override {
        const auto& c = holder.getCertificate();
        // This comes before the root exemption, so refuseAll turns away roots too, each time with
        // two errors in a fixed order.
        if (refuseAll)
            return {validation::ValidationError(c->getSubjectKeyIdentifier(), "First refusal.", "firstKey",
                                                std::vector<std::string>{}),
                    validation::ValidationError(c->getSubjectKeyIdentifier(), "Second refusal.", "secondKey",
                                                std::vector<std::string>{})};
        if (c->getType() == CertificateType::ROOT_CA_CERTIFICATE || issuer(userCertificates, *c)) return {};
        return {validation::ValidationError(c->getSubjectKeyIdentifier(), "Issuer not found.",
                                            "issuerNotFound", std::vector<std::string>{})};
    }

private:
    // Searches the tree depth first for the certificate whose subject key identifier equals the
    // authority key identifier of c, and returns null when there is none. For an ECU under Root
    // and Backend, Root does not match, so the search goes into its children and finds Backend.
    // Only identifiers are compared, no signature.
    static entity::CertificatePtr issuer(const chain::CertificateList& level, const entity::Certificate& c) {
        for (const auto& candidate : level) {
            // A self-signed certificate can carry the same value in both identifiers, so the
            // certificate itself is skipped, by address and not by content.
            if (candidate.get() != &c &&
                candidate->getSubjectKeyIdentifier() == c.getAuthorityKeyIdentifier())
                return candidate;
            if (auto below = issuer(candidate->getChildren(), c)) return below;
        }
        return nullptr;
    }
};

class OpenPolicy : public CertificatesImportConfiguration {
public:
    bool extended = true;
    std::vector<std::string> certificateImportNotAllowedInvalidFields(
        std::optional<CertificateType>, const std::optional<std::string>&,
        const std::optional<std::string>&) const override {
        return {};
    }
    bool isCertificateImportNotAllowed(const entity::Certificate& c) const override {
        return c.getType() == CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE;
    }
    void logCertificateImportNotAllowed(const entity::Certificate&) override { ++notAllowedLogged; }
    bool isSubjectValid(const entity::Certificate&) const override { return true; }
    entity::CertificatePtr getMatchingRolledBackCertificate(const entity::Certificate&) const override {
        return nullptr;
    }
    bool isUserRoleValid(const entity::Certificate&) const override { return true; }
    bool shouldDoExtendedValidation() override { return extended; }
    int notAllowedLogged = 0;
};

inline mervane::common::control::X509Ptr toX509(const Bytes& der) {
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local copy.
    // Malformed DER yields an empty X509Ptr.
    const unsigned char* p = der.data();
    return mervane::common::control::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// root -> backend -> ECU, forged to pass the validation of their kinds.
struct Chain3 {
    forge::ForgedCertificate root, backend, ecu;
    Chain3() {
        // The order is fixed: forging a certificate needs its issuer, so root and backend must be
        // assigned before their addresses are passed on.
        auto r = forge::forRole(forge::Role::ROOT_CA);
        r.subject = "CN=Root";
        root = forge::forgeX509(r);
        auto b = forge::forRole(forge::Role::BACKEND_CA, &root);
        b.subject = "CN=Backend";
        backend = forge::forgeX509(b);
        auto e = forge::forRole(forge::Role::ECU, &backend);
        e.subject = "CN=ECU";
        // The standard key identifier lets the PKCS#12 producer match the key to the certificate.
        e.privateKeyIdentifier = false;
        ecu = forge::forgeX509(e);
    }
    // The ECU with its key first, then backend and root: issuers after what they issued.
    Bytes reversedPkcs12(const char* password) const {
        const mervane::common::control::EvpPkeyPtr key(EVP_PKEY_new_raw_private_key(
            EVP_PKEY_ED25519, nullptr, ecu.key.secret.data(), ecu.key.secret.size()));
        // opensslPkcs12 gets bare pointers, so these locals and key own the objects until the call
        // is over.
        const auto e = toX509(ecu.der), b = toX509(backend.der), r = toX509(root.der);
        return mervane::testing::pkcs12::opensslPkcs12(password, key.get(), e.get(), {b.get(), r.get()});
    }
};

inline std::string hexOf(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

class ImportFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The user exists before the wiring, but the lambdas in rebuild read the member at call
        // time, so a test may put another user there without building again.
        user = std::make_shared<users::User>();
        rebuild();
    }

    // Replaces the three objects from the bottom up, since the importer is given the factory and
    // the engine the importer. The chain, the counters and the user are kept.
    void rebuild() {
        factory = std::make_unique<MervaneCertificateFactory>(
            logger, messages, [this] { return user; }, zkNumbers);
        // Both hooks end in validationFor, so a certificate gets the same result whichever is
        // asked.
        validation.extendedValidation = [this](const entity::Certificate& c) { return validationFor(c); };
        validation.basicValidation = [this](const entity::Certificate& c, bool) { return validationFor(c); };
        importer = std::make_unique<CertificatesImporter>(
            ImporterServices{logger,
                             messages,
                             *factory,
                             policy,
                             chain,
                             [this](const UserPtr&) { ++userStored; },
                             nullptr,
                             [] { return std::optional<std::string>("default-pw"); },
                             validation,
                             [this] { return user; },
                             {}});
        engine = std::make_unique<ImportCertificatesEngine>(EngineServices{
            logger, messages, *importer, [this] { return user; }, [this] { ++integrityCleared; }, nullptr,
            [] { return std::optional<std::string>("package-pw"); },
            [] { return std::optional<std::string>("000102030405060708090a0b0c0d0e0f"); }, 4096});
    }

    validation::ValidationResult validationFor(const entity::Certificate& c) {
        validation::ValidationResult out;
        // Both sides are optional: while failingSubject is unset, a certificate that has a subject
        // does not match and the result stays empty.
        if (c.x509.subject == failingSubject) {
            out.emplace_back(
                validation::ValidationError(c.getSubjectKeyIdentifier(), " First rule broken.\n", "ruleOne"));
            out.emplace_back(validation::ValidationError(c.getSubjectKeyIdentifier(),
                                                         " Second rule broken.\n", "ruleTwo"));
        }
        return out;
    }

    // The name decides the type here too, as createImportInput goes by its suffix. The string is
    // built from a range, so zero bytes in DER survive.
    entity::ImportInput input(const Bytes& bytes, const std::string& name,
                              std::optional<std::string> password = {}) {
        return ImportCertificatesEngine::createImportInput(
            std::make_shared<std::istringstream>(std::string(bytes.begin(), bytes.end())), bytes, name,
            password);
    }

    std::string typeText(const char* key) const { return messages.getMessage(key); }

    common::control::MetadataManager messages;
    mervane::testing::RecordingLogger logger;
    OrderedChain chain;
    OpenPolicy policy;
    ImportValidation validation;
    std::optional<std::string> failingSubject;
    int userStored = 0, integrityCleared = 0;
    UserPtr user;
    provider::pkcs12::ZkNoValidator zkNumbers;
    // These come last so that they are destroyed first, the engine before the importer and the
    // importer before the factory, while what they were given still exists.
    std::unique_ptr<MervaneCertificateFactory> factory;
    std::unique_ptr<CertificatesImporter> importer;
    std::unique_ptr<ImportCertificatesEngine> engine;
};

}  // namespace mervane::certificates::control::importing::test
