// The "active for testing" mark: set, cleared and switched per certificate type or, for ECU
// certificates, per use case, and the listings of the browser's selection dialogs. Changes to
// the loaded certificates are written when the operation's transaction commits; the others of a
// group are cleared by one bulk update.

#include "certificates/service/active_for_testing.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::service {

using common::control::KAVROCertificateException;
using common::control::Level;
using entity::CertificateType;
using entity::MervaneCertificate;
using entity::MervaneCertificatePtr;
using entity::TestingUseCaseType;

namespace {

CertificateType typeOf(const MervaneCertificate& certificate) {
    return certificate.getType().value_or(CertificateType::NO_TYPE);
}

bool isPlainEnhancedRights(const MervaneCertificate& certificate) {
    return certificate.getType() == CertificateType::ENHANCED_RIGHTS_CERTIFICATE &&
           !certificate.isSecOCISCert();
}

std::vector<MervaneCertificatePtr> onlySecOCIS(std::vector<MervaneCertificatePtr> certificates,
                                               bool secOCIS) {
    std::erase_if(certificates,
                  [&](const MervaneCertificatePtr& c) { return c->isSecOCISCert() != secOCIS; });
    return certificates;
}

std::vector<std::string> idsOf(const std::vector<MervaneCertificatePtr>& certificates) {
    std::vector<std::string> ids;
    for (const auto& certificate : certificates)
        if (const auto& id = certificate->getEntityId()) ids.push_back(*id);
    return ids;
}

// Marked ones first, the lookup's order kept within both parts.
std::vector<MervaneCertificatePtr> markedFirst(std::vector<MervaneCertificatePtr> certificates) {
    std::stable_partition(certificates.begin(), certificates.end(),
                          [](const MervaneCertificatePtr& c) { return c->workstation.activeForTesting; });
    return certificates;
}

}  // namespace

void ActiveForTestingService::checkSelectionType() {
    if (!configuration::user_configuration::isAutomaticSelection(*c_.frame.currentUser(), c_.logger,
                                                                 c_.messages))
        return;
    const std::string text = c_.messages.getMessage("cannotChangeActiveForTestingAutomaticMode");
    c_.logger.log(Level::INFO, "000590", text, kService);
    throw KAVROCertificateException(text, std::string("cannotChangeActiveForTestingAutomaticMode"));
}

MervaneCertificatePtr ActiveForTestingService::findOwnForTesting(const std::string& id,
                                                                 const std::string& messageCode) {
    auto found = c_.certificates.findCertificate<MervaneCertificate>(id);
    if (found && *found && (*found)->getUserId() == repository::userIdOf(c_.frame.currentUser()))
        return *found;
    entity::CertificateNotFoundException error(c_.messages.getMessage("certificateNotFound"),
                                               std::string("certificateNotFound"));
    c_.logger.logWithExceptionByInfo(messageCode, error);
    throw error;
}

void ActiveForTestingService::clearOthers(const MervaneCertificate& marked,
                                          const std::vector<MervaneCertificatePtr>& certificates) {
    std::vector<std::string> others;
    for (const auto& certificate : certificates) {
        if (certificate->getEntityId() != marked.getEntityId() && certificate->getEntityId())
            others.push_back(*certificate->getEntityId());
    }
    c_.certificates.setNotActiveForTestingIds<MervaneCertificate>(others);
}

void ActiveForTestingService::setActiveForTesting(const std::string& id) {
    c_.frame.inTransaction([&] {
        checkSelectionType();
        const auto certificate = findOwnForTesting(id, "000494X");
        if (certificate->workstation.activeForTesting) return;
        if (!isPlainEnhancedRights(*certificate)) {
            auto marked = c_.certificates.findActiveForTesting<MervaneCertificate>(c_.frame.currentUser(),
                                                                                   typeOf(*certificate));
            if (certificate->isSecOCISCert()) marked = onlySecOCIS(std::move(marked), true);
            clearOthers(*certificate, marked);
        }
        certificate->workstation.activeForTesting = true;
    });
}

void ActiveForTestingService::setActiveForTesting(const std::string& id, TestingUseCaseType useCase) {
    c_.frame.inTransaction([&] {
        const auto certificate = findOwnForTesting(id, "000493X");
        if (certificate->getType() != CertificateType::ECU_CERTIFICATE)
            throw KAVROCertificateException(
                "Type enhanced rights is not supported to be set based on use case");
        const auto marked = c_.certificates.findActiveForTesting<MervaneCertificate>(
            c_.frame.currentUser(), CertificateType::ECU_CERTIFICATE);
        if (certificate->workstation.activeForTesting) {
            if (certificate->workstation.testingType == useCase) return;
            // Marked for the other use case as well: it becomes the one ECU certificate for both.
            certificate->workstation.testingType = TestingUseCaseType::G;
            clearOthers(*certificate, marked);
            return;
        }
        std::vector<MervaneCertificatePtr> sameUseCase;
        for (const auto& other : marked)
            if (other->workstation.testingType == useCase) sameUseCase.push_back(other);
        // A general mark keeps serving the other use case only.
        const auto general = std::find_if(marked.begin(), marked.end(), [](const MervaneCertificatePtr& c) {
            return c->workstation.testingType == TestingUseCaseType::G;
        });
        if (general != marked.end())
            (*general)->workstation.testingType = MervaneCertificate::getOppositeTestingType(useCase);
        clearOthers(*certificate, sameUseCase);
        certificate->workstation.activeForTesting = true;
        certificate->workstation.testingType = useCase;
    });
}

void ActiveForTestingService::unsetActiveForTesting(const std::string& id) {
    c_.frame.inTransaction([&] {
        checkSelectionType();
        const auto certificate = findOwnForTesting(id, "000496X");
        if (certificate->workstation.activeForTesting) certificate->workstation.activeForTesting = false;
    });
}

void ActiveForTestingService::unsetActiveForTesting(const std::string& id, TestingUseCaseType useCase) {
    c_.frame.inTransaction([&] {
        const auto certificate = findOwnForTesting(id, "000495X");
        if (!certificate->workstation.activeForTesting) return;
        const TestingUseCaseType current = certificate->workstation.testingType;
        if (current == TestingUseCaseType::G) {
            certificate->workstation.testingType = MervaneCertificate::getOppositeTestingType(useCase);
        } else if (current == useCase) {
            certificate->workstation.activeForTesting = false;
            certificate->workstation.testingType = TestingUseCaseType::G;
        } else {
            throw KAVROCertificateException(
                "Wrong testing use case: " + std::string(entity::name(useCase)) +
                ". The certificate is active for the use case: " + std::string(entity::name(current)));
        }
    });
}

void ActiveForTestingService::updateActiveForTesting(const std::string& id) {
    c_.frame.inTransaction([&] {
        checkSelectionType();
        const auto certificate = findOwnForTesting(id, "000497X");
        if (isPlainEnhancedRights(*certificate)) {
            certificate->workstation.activeForTesting = !certificate->workstation.activeForTesting;
            return;
        }
        auto marked = c_.certificates.findActiveForTesting<MervaneCertificate>(c_.frame.currentUser(),
                                                                               typeOf(*certificate));
        if (certificate->isSecOCISCert()) marked = onlySecOCIS(std::move(marked), true);
        // The others go in both directions of the switch.
        clearOthers(*certificate, marked);
        certificate->workstation.activeForTesting = !certificate->workstation.activeForTesting;
        certificate->workstation.testingType = TestingUseCaseType::G;
    });
}

entity::ActiveForTestingCertificates ActiveForTestingService::getActiveForTestingCertificates() {
    return c_.frame.inTransaction([&] {
        const auto user = c_.frame.currentUser();
        entity::IdMap data;
        for (const CertificateType type :
             {CertificateType::ROOT_CA_CERTIFICATE, CertificateType::ROOT_CA_LINK_CERTIFICATE,
              CertificateType::BACKEND_CA_CERTIFICATE, CertificateType::BACKEND_CA_LINK_CERTIFICATE,
              CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, CertificateType::ECU_CERTIFICATE,
              CertificateType::TIME_CERTIFICATE, CertificateType::VARIANT_CODE_USER_CERTIFICATE}) {
            data[std::string(entity::name(type))] = c_.certificates.findActiveForTestingIds(user, type);
        }
        const auto rights = c_.certificates.findActiveForTesting<MervaneCertificate>(
            user, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
        data[std::string(entity::name(CertificateType::ENHANCED_RIGHTS_CERTIFICATE))] =
            idsOf(onlySecOCIS(rights, false));
        data[std::string(entity::name(CertificateType::SEC_OC_IS))] = idsOf(onlySecOCIS(rights, true));
        return entity::ActiveForTestingCertificates(std::move(data));
    });
}

entity::CertificatesUseCaseHolder ActiveForTestingService::getActiveForTestingBasedOnUseCase(
    CertificateType type) {
    return c_.frame.inTransaction([&] {
        entity::IdMap data;
        for (const TestingUseCaseType useCase :
             {TestingUseCaseType::G, TestingUseCaseType::VSM, TestingUseCaseType::RP})
            data[std::string(entity::name(useCase))];
        for (const auto& certificate :
             c_.certificates.findActiveForTesting<MervaneCertificate>(c_.frame.currentUser(), type))
            if (const auto& id = certificate->getEntityId())
                data[std::string(entity::name(certificate->workstation.testingType))].push_back(*id);
        return entity::CertificatesUseCaseHolder(std::move(data));
    });
}

std::vector<MervaneCertificatePtr> ActiveForTestingService::getActiveForTestingEnhanced() {
    return c_.frame.inTransaction([&] {
        return onlySecOCIS(c_.certificates.findActiveForTesting<MervaneCertificate>(
                               c_.frame.currentUser(), CertificateType::ENHANCED_RIGHTS_CERTIFICATE),
                           false);
    });
}

std::vector<MervaneCertificatePtr> ActiveForTestingService::getActiveForTestingOptions(CertificateType type) {
    return c_.frame.inTransaction([&] {
        const auto user = c_.frame.currentUser();
        auto& search = c_.searchEngine;
        switch (type) {
            case CertificateType::SEC_OC_IS:
                return markedFirst(onlySecOCIS(search.findCertificatesByType<MervaneCertificate>(
                                                   user, CertificateType::ENHANCED_RIGHTS_CERTIFICATE),
                                               true));
            case CertificateType::ENHANCED_RIGHTS_CERTIFICATE:
                return onlySecOCIS(c_.certificates.findNotActiveForTesting<MervaneCertificate>(
                                       user, CertificateType::ENHANCED_RIGHTS_CERTIFICATE),
                                   false);
            default:
                return markedFirst(search.findCertificatesByType<MervaneCertificate>(user, type));
        }
    });
}

}  // namespace mervane::certificates::service
