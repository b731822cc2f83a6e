#include "certificates/control/search/query_maps.hpp"

#include "certificates/control/search/text_lists.hpp"

namespace mervane::certificates::control::search {

using entity::CertificateState;
using namespace detail;

db::AttributeMap getDefaultQueryParams(const UserPtr& user) {
    db::AttributeMap map;
    putUser(map, user);
    putState(map, CertificateState::ISSUED);
    return map;
}

db::AttributeMap getEnhancedRightsQueryParams(const UserPtr& user, const OptionalText& aki) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    putText(map, "authorityKeyIdentifier", aki);
    return map;
}

db::AttributeMap getFindSkiTypeQueryMap(const UserPtr& user, const OptionalText& ski, CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putText(map, "subjectKeyIdentifier", ski);
    putType(map, type);
    return map;
}

db::AttributeMap getFindBySkiAkiTypeQueryMap(const UserPtr& user, const OptionalText& ski,
                                             const OptionalText& aki, CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putText(map, "subjectKeyIdentifier", ski);
    putText(map, "authorityKeyIdentifier", aki);
    putType(map, type);
    return map;
}

db::AttributeMap getFindUnderParentQueryMap(const UserPtr& user, const OptionalText& parentSki,
                                            CertificateType type) {
    db::AttributeMap map;
    putUser(map, user);
    putType(map, type);
    putText(map, "authorityKeyIdentifier", parentSki);
    putState(map, CertificateState::ISSUED);
    return map;
}

}  // namespace mervane::certificates::control::search
