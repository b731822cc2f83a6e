#include "certificates/control/search/validity_filters.hpp"

#include <functional>
#include <map>

#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "users/user_mappings.hpp"

namespace mervane::certificates::control::search {

namespace certificate = validation::certificate;

ValidityFilters::ValidityFilters(SearchEngine& search, SearchSession& session,
                                 common::control::Logger& logger,
                                 const common::control::MetadataManager& messages,
                                 const entity::EntityEnvironment& environment)
    : search_(search), session_(session), logger_(logger), messages_(messages), environment_(environment) {}

// ---- validity filters

bool ValidityFilters::isExtendedValidation() {
    const auto user = session_.getCurrentUser();
    return user && configuration::user_configuration::hasUserExtendedValidation(*user, logger_, messages_);
}

bool ValidityFilters::passesChainCheck(const Certificate& certificate) {
    return certificate::isValidInChain(certificate, messages_, logger_, environment_);
}

namespace {

// Up to this many certificates have their key pairs looked up one by one.
constexpr std::size_t kKeyPairsLookedUpOneByOne = 8;

// The validator's view of the session: the certificate's key pair is the user's single one.
struct SingleKeyPairLookup {
    std::function<std::optional<users::UserKeyPairPtr>(const Certificate&)> keyPairOf;
    SearchSession& session;
    std::optional<users::UserKeyPairPtr> getCorrelatedKeyPair(const Certificate& certificate) {
        return keyPairOf(certificate);
    }
    std::optional<common::control::Secret> getContainerKey() { return session.getContainerKey(); }
};

}  // namespace

bool ValidityFilters::keyPairMatches(const Certificate& certificate) {
    const auto user = session_.getCurrentUser();
    SingleKeyPairLookup lookup{[&](const Certificate& c) { return search_.findSingleKeyPair(user, c); },
                               session_};
    return certificate::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(lookup, certificate, logger_);
}

template <class P>
std::vector<P> ValidityFilters::getValidRegularCertificates(std::vector<P> certificates) {
    if (!isExtendedValidation()) return certificates;
    std::erase_if(certificates, [this](const P& c) { return !c || !passesChainCheck(*c); });
    return certificates;
}

template <class P>
std::vector<P> ValidityFilters::getOnesWithValidPublicKeyAndPrivateKey(std::vector<P> certificates) {
    if (!isExtendedValidation()) return certificates;
    const auto user = session_.getCurrentUser();
    if (certificates.size() <= kKeyPairsLookedUpOneByOne) {
        // A few (a signature's or an ownership proof's one): each one's pair by the index, not
        // every pair of the user.
        SingleKeyPairLookup lookup{[&](const Certificate& c) -> std::optional<users::UserKeyPairPtr> {
                                       if (!c.getEntityId()) return std::nullopt;
                                       return search_.findSingleKeyPair(user, c);
                                   },
                                   session_};
        std::erase_if(certificates, [&](const P& c) {
            return !c ||
                   !certificate::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(lookup, *c, logger_);
        });
        return certificates;
    }
    // The user's key pairs read once, by certificate; a certificate with two has none.
    std::map<std::string, std::vector<users::UserKeyPairPtr>> byCertificate;
    for (auto& pair : search_.findKeyPairs(user)) {
        if (pair->getCertificate() && pair->getCertificate()->getEntityId())
            byCertificate[*pair->getCertificate()->getEntityId()].push_back(std::move(pair));
    }
    auto single = [&](const Certificate& c) -> std::optional<users::UserKeyPairPtr> {
        if (!c.getEntityId()) return std::nullopt;
        const auto found = byCertificate.find(*c.getEntityId());
        if (found == byCertificate.end() || found->second.size() != 1) return std::nullopt;
        return found->second.front();
    };
    SingleKeyPairLookup lookup{single, session_};
    std::erase_if(certificates, [&](const P& c) {
        return !c || !certificate::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(lookup, *c, logger_);
    });
    return certificates;
}

void ValidityFilters::validateFirstParent(const Certificate* first, bool parentKey) {
    if (!isExtendedValidation() || !first) return;
    if (first->getType() == CertificateType::ROOT_CA_CERTIFICATE) return;
    const auto parent = first->getParent();
    auto refuse = [&](std::string_view logId) {
        const certificates::entity::CertificateNotFoundException error(
            messages_.getMessage("parentDoesNotPassExtendedValidation"),
            std::string("parentDoesNotPassExtendedValidation"));
        logger_.logWithExceptionByInfo(logId, error);
        throw error;
    };
    // A certificate whose parent is not stored cannot show a valid chain.
    if (!parent || !passesChainCheck(*parent)) refuse("000480X");
    if (parentKey && !keyPairMatches(*parent)) refuse("000481X");
}

bool isUnderBackend(CertificateType type) {
    switch (type) {
        case CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE:
        case CertificateType::ECU_CERTIFICATE:
        case CertificateType::VARIANT_CODE_USER_CERTIFICATE:
        case CertificateType::TIME_CERTIFICATE:
        case CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE:
            return true;
        default:
            return false;
    }
}

// ---- with the validity checks

template <class T>
ListOf<T> ValidityFilters::findCertByAuthKeyIdentAndSerialNoValid(const UserPtr& user,
                                                                  const OptionalText& aki,
                                                                  const OptionalText& serial) {
    auto list = search_.findCertByAuthKeyIdentAndSerialNo<T>(user, aki, serial);
    validateParent(list, false);
    return getValidCertificatesExtends(std::move(list));
}

CertificateList ValidityFilters::findECUCertificatesByAKIAndECUIdValid(const UserPtr& user,
                                                                       const OptionalText& aki,
                                                                       const OptionalText& ecuId) {
    auto list = search_.findECUCertificatesByAKIAndECUId(user, aki, ecuId);
    validateParent(list, false);
    return getValidRegularCertificates(std::move(list));
}

CertificateList ValidityFilters::findValidCertificatesUnderParentByTypeAndPublicKey(
    const UserPtr& user, const OptionalText& parentSki, CertificateType type,
    const OptionalText& subjectPublicKey) {
    auto map = getFindUnderParentQueryMap(user, parentSki, type);
    if (subjectPublicKey && !subjectPublicKey->empty()) map.literal("subjectPublicKey", *subjectPublicKey);
    auto list = search_.findWithQuery<Certificate>(map);
    validateParent(list, type == CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    list = getValidRegularCertificates(std::move(list));
    if (isUnderBackend(type)) return getOnesWithValidPublicKeyAndPrivateKey(std::move(list));
    return list;
}

#define MERVANE_VALIDITY_KIND(T)                                                                      \
    template ListOf<T> ValidityFilters::findCertByAuthKeyIdentAndSerialNoValid<T>(                    \
        const UserPtr&, const OptionalText&, const OptionalText&);                                    \
    template std::vector<std::shared_ptr<T>> ValidityFilters::getValidRegularCertificates(            \
        std::vector<std::shared_ptr<T>>);                                                             \
    template std::vector<std::shared_ptr<T>> ValidityFilters::getOnesWithValidPublicKeyAndPrivateKey( \
        std::vector<std::shared_ptr<T>>);

MERVANE_VALIDITY_KIND(Certificate)
MERVANE_VALIDITY_KIND(MervaneCertificate)
#undef MERVANE_VALIDITY_KIND

}  // namespace mervane::certificates::control::search
