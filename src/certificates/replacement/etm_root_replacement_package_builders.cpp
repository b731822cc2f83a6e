#include "certificates/replacement/etm_root_replacement_package_builders.hpp"

#include "common/control/hex.hpp"
#include "crypto/certificate_crypto_engine.hpp"

namespace mervane::certificates::replacement {

namespace {

namespace hex = common::control::hex;
using Text = std::optional<std::string>;

Text fromBase64(const Text& base64) {
    if (!base64) return std::nullopt;
    return hex::base64ToHex(*base64);
}

Text normalisedHex(const Text& hex) {
    if (!hex) return std::nullopt;
    return hex::hexStringToSeparatedHexString(*hex);
}

Text certificate(const Text& text) {
    if (!text) return std::nullopt;
    return crypto::certificate_crypto::checkPEMHeader(*text);
}

ETMRootReplacementPackagePtr blank(const CertificatePtr& holder, const UserPtr& owner) {
    auto p = std::make_shared<ETMRootReplacementPackage>();
    p->setDiagParent(holder);
    p->setUser(owner);
    return p;
}

}  // namespace

ETMRootReplacementPackagePtr packageFromImport(const entity::ImportRRP& in, const CertificatePtr& holder,
                                               const UserPtr& owner) {
    auto p = blank(holder, owner);
    p->catalogueId = in.packageId;
    p->name = in.name;
    p->description = in.description;
    p->sourceETMRoot = certificate(in.sourceEtmRootCert);
    p->sourceETMRootSki = fromBase64(in.sourceEtmRootSki);
    p->targetETMRoot = certificate(in.targetEtmRootCert);
    p->targetETMRootSki = fromBase64(in.targetEtmRootCertSki);
    p->targetETMRootSignature = fromBase64(in.targetEtmRootCertSig);
    p->newETMIntermediateSki = fromBase64(in.newEtmIntermediateSki);
    p->rootReplacementPublicKey = fromBase64(in.rootReplacementPublicKey);
    p->ehrCert = certificate(in.ehrCert);
    p->kavroSigningBackendSki = fromBase64(in.kavroSigningBackendSki);
    p->kavroRrpSignature = fromBase64(in.kavroRrpSignature);
    p->asnrOfETMTargetRoot = in.asnrOfEtmTargetRoot;
    p->ehrProfileID = in.ehrProfileId;
    p->visible = true;
    p->active = true;
    return p;
}

ETMRootReplacementPackagePtr packageFromCatalogue(
    const integration::CertificateETMRootReplacementPackageResult& entry,
    const entity::RootReplacementPackageDetailsResult& details, const CertificatePtr& holder,
    const UserPtr& owner) {
    auto p = blank(holder, owner);
    p->catalogueId = entry.id;
    p->name = entry.name;
    p->description = entry.description;
    p->sourceETMRoot = certificate(entry.sourceEtmRoot);
    p->sourceETMRootSki = normalisedHex(entry.sourceEtmRootSki);
    p->targetETMRoot = certificate(details.targetEtmRootCert);
    p->targetETMRootSki = normalisedHex(entry.targetEtmRootSki);
    p->targetETMRootSignature = normalisedHex(details.targetEtmRootCertSig);
    p->newETMIntermediateSki = normalisedHex(entry.newEtmIntermediateSki);
    p->rootReplacementPublicKey = normalisedHex(details.rootReplacementPublicKey);
    p->ehrCert = certificate(details.ehrCert);
    p->kavroSigningBackendSki = normalisedHex(entry.kavroSigningBackendSki);
    p->kavroRrpSignature = normalisedHex(details.kavroRrpSignature);
    p->asnrOfETMTargetRoot = entry.asnrOfEtmTargetRoot;
    p->ehrProfileID = entry.ehrProfileId;
    p->visible = entry.visible;
    p->active = entry.active;
    return p;
}

ETMRootReplacementPackagePtr packageFromV3Input(const entity::ImportRRPV3Input& in,
                                                const std::optional<std::string>& sourceEtmRootSki,
                                                const std::optional<std::string>& targetEtmRootSki,
                                                const CertificatePtr& holder, const UserPtr& owner) {
    auto p = blank(holder, owner);
    p->catalogueId = in.packageId;
    p->name = in.name;
    p->sourceETMRoot = certificate(in.sourceEtmRootCert);
    p->sourceETMRootSki = sourceEtmRootSki;
    p->targetETMRoot = certificate(in.targetEtmRootCert);
    p->targetETMRootSki = targetEtmRootSki;
    p->targetETMRootSignature = fromBase64(in.targetEtmRootCertSig);
    p->newETMIntermediateSki = fromBase64(in.newETMIntermediateSki);
    p->rootReplacementPublicKey = fromBase64(in.rootReplacementPublicKey);
    p->ehrCert = certificate(in.ehrCert);
    p->kavroSigningBackendSki = holder ? holder->getAuthorityKeyIdentifier() : std::nullopt;
    p->kavroRrpSignature = fromBase64(in.kavroRrpSignature);
    p->asnrOfETMTargetRoot = in.asnrOfETMTargetRoot;
    p->visible = true;
    p->active = true;
    return p;
}

}  // namespace mervane::certificates::replacement
