#pragma once

// The three ways a stored ETM root replacement package is built: from an entry of an imported
// signature-module package, from a PKI catalogue entry with its details, and from a version-3
// import. Certificates are kept as Base64 of DER (PEM and Base64 of PEM are accepted); key
// identifiers, keys and signatures as separated upper-case hex. Absent inputs stay absent.
//
// Building fails, and nothing is built, on Base64 that does not decode (std::invalid_argument),
// on catalogue text that is not hex (KAVROException 000541X) and on certificate text that is no
// certificate (crypto::CryptoException). The identifier is left for the first store.

#include <optional>
#include <string>

#include "certificates/entity/etm_root_replacement_package.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_records.hpp"

namespace mervane::certificates::replacement {

using entity::CertificatePtr;
using entity::ETMRootReplacementPackage;
using entity::ETMRootReplacementPackagePtr;
using entity::UserPtr;

ETMRootReplacementPackagePtr packageFromImport(const entity::ImportRRP& input, const CertificatePtr& holder,
                                               const UserPtr& owner);

ETMRootReplacementPackagePtr packageFromCatalogue(
    const integration::CertificateETMRootReplacementPackageResult& entry,
    const entity::RootReplacementPackageDetailsResult& details, const CertificatePtr& holder,
    const UserPtr& owner);

// The two root key identifiers come from the caller; the signing backend is the holder's issuer
// (its authority key identifier). No description and no EHR profile id.
ETMRootReplacementPackagePtr packageFromV3Input(const entity::ImportRRPV3Input& input,
                                                const std::optional<std::string>& sourceEtmRootSki,
                                                const std::optional<std::string>& targetEtmRootSki,
                                                const CertificatePtr& holder, const UserPtr& owner);

}  // namespace mervane::certificates::replacement
