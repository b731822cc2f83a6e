#pragma once

// The attribute maps the store's lookups start from, each a new map. Texts are compared as
// literal LIKE patterns (case-sensitive, "%" and "_" escaped), so an identifier from a request
// never widens a match; an absent text matches nothing; users, types and states by equality.
//
//   auto map = search::getDefaultQueryParams(user);   // user, state ISSUED
//   putType(map, CertificateType::TIME_CERTIFICATE);

#include "certificates/control/search/search_types.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::certificates::control::search {

// user, state ISSUED.
db::AttributeMap getDefaultQueryParams(const UserPtr& user);
// + type ENHANCED_RIGHTS_CERTIFICATE, authorityKeyIdentifier.
db::AttributeMap getEnhancedRightsQueryParams(const UserPtr& user, const OptionalText& aki);
// + subjectKeyIdentifier, type.
db::AttributeMap getFindSkiTypeQueryMap(const UserPtr& user, const OptionalText& ski, CertificateType type);
// + subjectKeyIdentifier, authorityKeyIdentifier, type.
db::AttributeMap getFindBySkiAkiTypeQueryMap(const UserPtr& user, const OptionalText& ski,
                                             const OptionalText& aki, CertificateType type);
// user, type, authorityKeyIdentifier = the parent's subject key identifier, state ISSUED.
db::AttributeMap getFindUnderParentQueryMap(const UserPtr& user, const OptionalText& parentSki,
                                            CertificateType type);

}  // namespace mervane::certificates::control::search
