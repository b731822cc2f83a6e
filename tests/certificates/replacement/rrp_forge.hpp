#pragma once

// ETM root replacement packages forged for a holder: the EHR attribute certificate for the
// holder signed by its backend CA, a fresh target root signed (pure Ed25519) by a fresh root
// replacement key, and the product signature of the backend CA (Ed25519ph) over EHR, target
// root and root signature, delivered as a signature-module package entry (Base64 members).

#include <string>

#include "certificates/entity/request_records.hpp"
#include "common/control/base64.hpp"
#include "crypto/ed25519.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::certificates::replacement::testing {

namespace forge = mervane::testing::forge;
namespace base64 = common::control::base64;
using common::control::Bytes;

struct ForgedRrp {
    forge::ForgedAttributeCertificate ehr;
    forge::ForgedCertificate targetRoot;
    forge::ForgeKey replacementKey;
    Bytes rootSignature;
    Bytes productSignature;
    entity::ImportRRP entry;
};

inline Bytes productSignature(const forge::ForgedCertificate& backend, const Bytes& ehr, const Bytes& root,
                              const Bytes& rootSignature) {
    crypto::ed25519::PrehashState state;
    state.update(ehr);
    state.update(root);
    state.update(rootSignature);
    return state.sign(std::span<const std::uint8_t, 32>(backend.key.secret.data(), 32));
}

// `backend` issued `holder`; the entry names the holder by its serial number.
inline ForgedRrp forgeRrp(const forge::ForgedCertificate& backend, const forge::ForgedCertificate& holder,
                          const std::string& packageId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0") {
    ForgedRrp out;
    out.ehr = forge::forgeAttribute(forge::forEnhancedRights(&backend, holder));
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.subject = "CN=Target ETM Root";
    rootOptions.serial = {0x42};
    out.targetRoot = forge::forgeX509(rootOptions);
    out.replacementKey = forge::newKey();
    out.rootSignature = crypto::ed25519::sign(
        std::span<const std::uint8_t, 32>(out.replacementKey.secret.data(), 32), out.targetRoot.der);
    out.productSignature = productSignature(backend, out.ehr.der, out.targetRoot.der, out.rootSignature);

    auto& e = out.entry;
    e.packageId = packageId;
    e.diagCertSerialNumber = base64::encode(holder.serial);
    e.sourceEtmRootCert = base64::encode(out.targetRoot.der);
    e.sourceEtmRootSki = base64::encode(Bytes(20, 0x11));
    e.targetEtmRootCert = base64::encode(out.targetRoot.der);
    e.targetEtmRootCertSki = base64::encode(out.targetRoot.key.keyIdentifier);
    e.newEtmIntermediateSki = base64::encode(Bytes(20, 0x22));
    e.rootReplacementPublicKey = base64::encode(out.replacementKey.publicKey);
    e.ehrCert = base64::encode(out.ehr.der);
    e.kavroSigningBackendSki = base64::encode(backend.key.keyIdentifier);
    e.kavroRrpSignature = base64::encode(out.productSignature);
    e.targetEtmRootCertSig = base64::encode(out.rootSignature);
    e.asnrOfEtmTargetRoot = "0123456789";
    e.ehrProfileId = "PROFILE_01";
    e.name = "Root change";
    e.description = "Moves the ECU to the target root";
    return out;
}

}  // namespace mervane::certificates::replacement::testing
