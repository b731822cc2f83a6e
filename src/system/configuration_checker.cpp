#include "system/configuration_checker.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/control/ascii.hpp"
#include "common/control/clock.hpp"
#include "common/control/cron.hpp"
#include "common/control/decimal.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/openssl_handles.hpp"
#include "configuration/general_properties_manager.hpp"
#include "configuration/mervane_configurator.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

using common::control::MessageArgs;

namespace {

// The settings layer's prefixes of the dotted keys.
#define MULTIPART "server.multipart."
#define OIDC_CLIENT "security.oauth2.client.registration.mervane."
#define OIDC_PROVIDER "security.oauth2.client.provider."

constexpr std::string_view ROLE_TEXTS[] = {"Supplier",
                                           "Development ENHANCED",
                                           "Production",
                                           "After-Sales ENHANCED",
                                           "After-Sales STANDARD",
                                           "After-Sales BASIC",
                                           "Internal Diagnostic Test Tool",
                                           "eVMT Test Tool"};

bool isRoleText(std::string_view text) {
    return std::find(std::begin(ROLE_TEXTS), std::end(ROLE_TEXTS), text) != std::end(ROLE_TEXTS);
}

bool digitsOnly(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool toolkitPermitsUnlimitedAes() {
    const common::control::EvpCipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    if (!cipher) throw std::runtime_error("AES is not available in the cryptography layer");
    return EVP_CIPHER_get_key_length(cipher.get()) >= 32;
}

void checkProtected(const configuration::KavroGeneralPropertiesManager& file, common::control::Logger& logger,
                    const common::control::MetadataManager& metadata,
                    const std::vector<ProtectedSetting>& list, std::string_view className) {
    for (const auto& setting : list) {
        if (!file.getProperty(setting.key)) continue;
        const std::string text = metadata.getEnglishMessage(
            "propertyNotAllowedToBeOverridenInGeneralProperties", MessageArgs({std::string(setting.key)}));
        logger.log(common::control::Level::SEVERE, setting.code, text, className);
        throw ConfigurationCheckException(text);
    }
}

}  // namespace

// ---------------------------------------------------------------- columns, server address

const std::vector<std::string_view>& certificate_columns::texts() {
    static const std::vector<std::string_view> columns = {"default",
                                                          "activeForTesting",
                                                          "subject",
                                                          "pkirole",
                                                          "userRole",
                                                          "issuer",
                                                          "serialNo",
                                                          "targetECU",
                                                          "targetVIN",
                                                          "validTo",
                                                          "validityStrengthColor",
                                                          "validFrom",
                                                          "uniqueECUID",
                                                          "specialECU",
                                                          "subjectPublicKey",
                                                          "baseCertificateID",
                                                          "issuerSerialNumber",
                                                          "subjectKeyIdentifier",
                                                          "authorityKeyIdentifier",
                                                          "services",
                                                          "nonce",
                                                          "signature",
                                                          "targetSubjectKeyIdentifier"};
    return columns;
}

bool certificate_columns::valueFromString(std::string_view text) {
    const auto& columns = texts();
    return std::any_of(columns.begin(), columns.end(),
                       [&](std::string_view column) { return column.find(text) != std::string_view::npos; });
}

MervaneSystemConfiguration::MervaneSystemConfiguration(
    const configuration::AbstractConfigurator& configurator)
    : configurator_(configurator) {}

std::string MervaneSystemConfiguration::getServerAddress() const {
    const std::string address = configurator_.readProperty("server.address");
    return address.empty() ? std::string("localhost") : address;
}

// ---------------------------------------------------------------- PKI protection

MervanePkiConfigurationChecker::MervanePkiConfigurationChecker(
    const configuration::KavroGeneralPropertiesManager& generalProperties, common::control::Logger& logger,
    const common::control::MetadataManager& metadata)
    : generalProperties_(generalProperties), logger_(logger), metadata_(metadata) {}

const std::vector<ProtectedSetting>& MervanePkiConfigurationChecker::testList() {
    static const std::vector<ProtectedSetting> list = {
        {"test.pki.base.url", "000340X"},
        {"test.pki.logout.url", "000341X"},
        {OIDC_CLIENT "client-id", "000342X"},
        {OIDC_PROVIDER "TEST.token-uri", "000344X"},
        {OIDC_PROVIDER "TEST.authorization-uri", "000345X"},
        {OIDC_PROVIDER "TEST.user-info-uri", "000346X"},
        {OIDC_PROVIDER "TEST.jwk-set-uri", "000365X"},
    };
    return list;
}

const std::vector<ProtectedSetting>& MervanePkiConfigurationChecker::productionList() {
    static const std::vector<ProtectedSetting> list = {
        {"prod.pki.base.url", "000347X"},
        {"prod.pki.logout.url", "000348X"},
        {OIDC_CLIENT "client-id", "000349X"},
        {OIDC_PROVIDER "PROD.token-uri", "000351X"},
        {OIDC_PROVIDER "PROD.authorization-uri", "000352X"},
        {OIDC_PROVIDER "PROD.user-info-uri", "000353X"},
        {OIDC_PROVIDER "PROD.jwk-set-uri", "000364X"},
        {"REVOKE_TOKEN_URI", "000661X"},
    };
    return list;
}

const std::vector<ProtectedSetting>& MervanePkiConfigurationChecker::pkiList() {
    static const std::vector<ProtectedSetting> list = {
        {"pki.logout.url", "000331X"},
        {"pki.revoke.url", "000332X"},
        {"pki.backends.url.v2", "000680X"},
        {"pki.chain.url", "000334X"},
        {"pki.permissions.url", "000335X"},
        {"pki.certificate.end-user.url", "000336X"},
        {"pki.time.certificate.end-user.url", "000337X"},
        {"pki.enhanced.certificate.end-user.url", "000338X"},
        {"pki.link.certificate.end-user.url", "000625X"},
        {"pki.certificate.vsm.url", "000645X"},
        {"pki.identifiers.non.vsm.url", "000644X"},
        {"pki.certificate.non.vsm.url", "000645X"},
        {"pki.secocis.certificate.end-user.url", "000339X"},
        {"pki.secocis.certificate.end-user.url.v4", "000339X"},
        {OIDC_CLIENT "client-id", "000361X"},
        {"REVOKE_TOKEN_URI", "000659X"},
        {"pki.etm.rrp.url", "000724X"},
    };
    return list;
}

void MervanePkiConfigurationChecker::checkOverridingOfPropertiesForPKIAndOAuth() const {
    checkProtected(generalProperties_, logger_, metadata_, testList(), CLASS_NAME);
    checkProtected(generalProperties_, logger_, metadata_, productionList(), CLASS_NAME);
    checkProtected(generalProperties_, logger_, metadata_, pkiList(), CLASS_NAME);
}

// ---------------------------------------------------------------- the checker

FullMervaneConfigurationChecker::FullMervaneConfigurationChecker(
    const configuration::AbstractConfigurator& configurator, common::control::Logger& logger,
    const common::control::MetadataManager& metadata,
    const configuration::KavroGeneralPropertiesManager& generalProperties,
    const common::control::Clock& clock, Peers peers)
    : configurator_(configurator),
      logger_(logger),
      metadata_(metadata),
      generalProperties_(generalProperties),
      clock_(clock),
      peers_(std::move(peers)),
      systemConfiguration_(configurator),
      pkiChecker_(generalProperties, logger, metadata) {}

const std::vector<ProtectedSetting>& FullMervaneConfigurationChecker::fullList() {
    static const std::vector<ProtectedSetting> list = {
        {MULTIPART "max-request-size", "000329X"},
        {MULTIPART "max-file-size", "000330X"},
        {"CHECK_NUMBER_OF_FAILED_LOGIN_ATTEMPTS_MIN", "000274X"},
        {"CHECK_NUMBER_OF_FAILED_LOGIN_ATTEMPTS_MAX", "000401X"},
        {"CHECK_PAGINATION_MAX_ROWS_PER_PAGE_MIN", "000410X"},
        {"CHECK_PAGINATION_MAX_ROWS_PER_PAGE_MAX", "000411X"},
    };
    return list;
}

const std::vector<ProtectedSetting>& FullMervaneConfigurationChecker::commonList() {
    static const std::vector<ProtectedSetting> list = {
        {"LOGGING_LEVEL", "000328X"},
        {"HTTPS_PROXY_HOST", "000395X"},
        {"HTTPS_PROXY_PORT", "000396X"},
        {"HTTPS_PROXY_TYPE", "000397X"},
        {"ENABLE_PROXY_SETTINGS", "000537X"},
        {"NUMBER_OF_FAILED_LOGIN_ATTEMPTS", "000398X"},
        {"CERT_TABLE_DETAIL_VIEW_STATE", "000399X"},
        {"CERT_TABLE_COLUMN_ORDER", "000400X"},
        {"LOGOFF_NO_USER_ACTION", "000402X"},
        {"CERT_SELECTION", "000405X"},
        {"PAGINATION_MAX_ROWS_PER_PAGE", "000409X"},
        {"CERT_TABLE_VISIBLE_COLUMNS", "000412X"},
    };
    return list;
}

const std::vector<ProtectedSetting>& FullMervaneConfigurationChecker::generalList() {
    static const std::vector<ProtectedSetting> list = {
        {"MAX_AGE_LOGENTRY", "000388X"},
        {"CHECK_MAX_AGE_LOGENTRY_MIN", "000389X"},
        {"CHECK_MAX_AGE_LOGENTRY_MAX", "000390X"},
        {"USER_ROLE", "000391X"},
        {"DELETE_CERTS_SCHEDULE", "000392X"},
        {"DELETE_EXPIRED_CERTS", "000393X"},
        {"VALIDATE_CERTS", "000394X"},
        {"MAX_SIZE_LOGENTRY", "000678X"},
        {"VALIDITY_CHECK_TIME_TOLERANCE", "000684X"},
        {"SECRET", "000408X"},
        {"PKCS12_DEFAULT_PASSWORD", "000408X"},
        {"PKCS12_PACKAGE_PASSWORD", "000408X"},
        {"datasource.password", "000408X"},
        {"DATASOURCE_PASSWORD", "000408X"},
        {"datasource.username", "000408X"},
        {"DATASOURCE_USERNAME", "000408X"},
        {OIDC_CLIENT "client-id", "000408X"},
        {"SECURITY_OAUTH2_CLIENT_CLIENT_ID", "000408X"},
        {OIDC_CLIENT "client-secret", "000408X"},
        {"SECURITY_OAUTH2_CLIENT_SECRET", "000408X"},
        {"TEST_OIDC_CLIENT_ID", "000408X"},
        {"PROD_OIDC_CLIENT_ID", "000408X"},
        {"jwt.private.key", "000408X"},
        {"JWT_KEY", "000408X"},
        {"csr.enrollmentId", "000408X"},
        {"CSR_ENROLLMENT_ID", "000408X"},
        {"csr.subject", "000408X"},
        {"CSR_SUBJECT", "000408X"},
    };
    return list;
}

std::string FullMervaneConfigurationChecker::read(std::string_view key) const {
    return configurator_.readProperty(key);
}

void FullMervaneConfigurationChecker::logAndSetErrorFlag(std::string_view code,
                                                         std::string_view messageKey) const {
    logger_.log(common::control::Level::SEVERE, code, metadata_.getEnglishMessage(messageKey),
                BASE_CLASS_NAME);
    throw ConfigurationCheckException(std::string());
}

void FullMervaneConfigurationChecker::checkBooleanConfiguration(const std::string& value,
                                                                std::string_view code,
                                                                std::string_view key) const {
    if (value != "true" && value != "false") logAndSetErrorFlag(code, key);
}

void FullMervaneConfigurationChecker::checkNumericConfiguration(const std::string& value,
                                                                std::string_view code,
                                                                std::string_view key) const {
    if (!digitsOnly(value)) logAndSetErrorFlag(code, key);
}

int FullMervaneConfigurationChecker::getIntConfiguration(const std::string& value, std::string_view code,
                                                         std::string_view key) const {
    const auto number = common::control::decimal::parse<std::int32_t>(value);
    if (!number) logAndSetErrorFlag(code, key);
    return *number;
}

void FullMervaneConfigurationChecker::checkOverridingProperties(const std::vector<ProtectedSetting>& list,
                                                                std::string_view className) const {
    checkProtected(generalProperties_, logger_, metadata_, list, className);
}

void FullMervaneConfigurationChecker::checkTableColumns(std::string_view key, std::string_view code) const {
    for (const std::string& part : common::control::ascii::splitDroppingTrailingEmpty(read(key), ",")) {
        if (certificate_columns::valueFromString(part)) continue;
        const std::string text = metadata_.getEnglishMessage("invalidCertificateTableColumnsConfig",
                                                             MessageArgs({std::string(key), part}));
        logger_.log(common::control::Level::SEVERE, code, text, MERVANE_CLASS_NAME);
        throw ConfigurationCheckException(text);
    }
}

void FullMervaneConfigurationChecker::checkOverridingOfGeneralProperties() const {
    checkOverridingProperties(fullList(), BASE_CLASS_NAME);
    checkOverridingProperties(commonList(), BASE_CLASS_NAME);
    checkTableColumns("CERT_TABLE_VISIBLE_COLUMNS", "000418X");
    checkTableColumns("CERT_TABLE_COLUMN_ORDER", "000419X");
    checkOverridingProperties(generalList(), BASE_CLASS_NAME);
}

bool FullMervaneConfigurationChecker::isDeletCertsScheduleCronExpressionValid(
    std::string_view expression) const {
    if (expression.empty()) return false;
    try {
        const auto cron = common::control::CronExpression::parse(expression);
        const auto now = clock_.wallNow();
        const auto first = cron.nextFireAfter(now);
        if (!first) return false;
        const auto second = cron.nextFireAfter(*first);
        if (!second) return false;
        const auto minutes =
            std::chrono::duration_cast<std::chrono::milliseconds>(*second - *first).count() / 60000;
        return minutes >= 10;
    } catch (const common::control::CronFormatException&) {
        return false;
    }
}

void FullMervaneConfigurationChecker::checkConfiguration() const {
    pkiChecker_.checkOverridingOfPropertiesForPKIAndOAuth();
    checkMervaneConfiguration();
    checkBaseConfiguration();
    checkFullConfiguration();
}

void FullMervaneConfigurationChecker::checkMervaneConfiguration() const {
    // Excluded roles of the central authentication.
    {
        const std::string value = read("EXCLUDED_CENTRAL_AUTH_ROLES");
        const auto parts = common::control::ascii::splitDroppingTrailingEmpty(value, ",");
        if (value.empty() ||
            !std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return isRoleText(p); })) {
            logAndSetErrorFlag("000272X", "invalidExcludedUserRolesForAuthenticationConfig");
        }
    }
    {
        const std::string selection = common::control::ascii::upperCase(read("CERT_SELECTION"));
        if (selection != "AUTOMATIC" && selection != "MANUAL")
            logAndSetErrorFlag("000129X", "invalidCertSelectionConfig");
    }
    {
        const std::string qualifier = common::control::ascii::upperCase(read("qualifier"));
        if (qualifier != "TEST" && qualifier != "PRODUCTION")
            logAndSetErrorFlag("000420X", "invalidProdQualifierConfig");
    }
}

void FullMervaneConfigurationChecker::checkBaseConfiguration() const {
    // Unlimited cryptography strength.
    {
        bool unlimited = false;
        try {
            unlimited =
                peers_.unlimitedCryptography ? peers_.unlimitedCryptography() : toolkitPermitsUnlimitedAes();
        } catch (const std::exception& error) {
            throw ConfigurationCheckException(std::string(error.what()));
        }
        if (!unlimited) logAndSetErrorFlag("000008X", "limitedCryptographyStrength");
    }
    {
        const std::string environment = read("BUSINESS_ENVIRONMENT");
        static constexpr std::string_view ENVIRONMENTS[] = {
            "AFTERSALES", "PRODUCTION", "DEVELOPMENT_INTERNAL", "DEVELOPMENT_SUPPLIER", "REACT"};
        if (std::find(std::begin(ENVIRONMENTS), std::end(ENVIRONMENTS), environment) ==
            std::end(ENVIRONMENTS)) {
            logAndSetErrorFlag("000125X", "invalidBusinessEnvConfig");
        }
        logger_.log(common::control::Level::INFO, "000321",
                    metadata_.getEnglishMessage("businessEnvConfig", MessageArgs({environment})), CLASS_NAME);
    }
    checkBooleanConfiguration(read("VALIDATE_CERTS"), "000126X", "invalidValidateCertsConfig");
    checkBooleanConfiguration(read("DELETE_EXPIRED_CERTS"), "000127X", "invalidDeleteExpiredCertsConfig");
    {
        bool valid = isDeletCertsScheduleCronExpressionValid(read("DELETE_CERTS_SCHEDULE"));
        if (valid) {
            if (const auto overridden = generalProperties_.getProperty("DELETE_CERTS_SCHEDULE")) {
                valid = isDeletCertsScheduleCronExpressionValid(*overridden);
            }
        }
        if (!valid) logAndSetErrorFlag("000128X", "invalidDeleteCertsScheduleConfig");
    }
    {
        const std::string value = read("USER_ROLE");
        const auto parts = common::control::ascii::splitDroppingTrailingEmpty(value, ",");
        if (value.empty() || parts.size() != 8 ||
            !std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return isRoleText(p); })) {
            logAndSetErrorFlag("000130X", "invalidUserRoleConfig");
        }
    }
    {
        const int value = getIntConfiguration(read("MAX_AGE_LOGENTRY"), "000132X", "invalidDMaxAgeLogConfig");
        const int min =
            getIntConfiguration(read("CHECK_MAX_AGE_LOGENTRY_MIN"), "000132X", "invalidDMaxAgeLogConfig");
        const int max =
            getIntConfiguration(read("CHECK_MAX_AGE_LOGENTRY_MAX"), "000132X", "invalidDMaxAgeLogConfig");
        if (min < 0 || value < min || value > max) logAndSetErrorFlag("000132X", "invalidDMaxAgeLogConfig");
    }
    if (getIntConfiguration(read("MAX_SIZE_LOGENTRY"), "000132X", "invalidMaxSizeLogConfig") < 0) {
        logAndSetErrorFlag("000132X", "invalidMaxSizeLogConfig");
    }
    {
        const std::string level = read("LOGGING_LEVEL");
        if (level != "INFO" && level != "FINE" && level != "FINER" && level != "FINEST") {
            logAndSetErrorFlag("000135X", "invalidLogLevelConfig");
        }
    }
    if (read("SERVER_LOGBACK_FILE").find(read("SERVER_LOG_FILENAME")) == std::string::npos) {
        logAndSetErrorFlag("000138X", "invalidLogbackFile");
    }
    if (read("SERVER_LOGBACK_FILENAME_PATTERN").find(read("SERVER_ROTATED_LOG_FILENAME_PATTERN")) ==
        std::string::npos) {
        logAndSetErrorFlag("000139X", "invalidLogbackArchivePattern");
    }
    {
        std::string hours = read("system_data_backup_time");
        hours.erase(std::remove(hours.begin(), hours.end(), 'h'), hours.end());
        if (!digitsOnly(hours) || std::all_of(hours.begin(), hours.end(), [](char c) { return c == '0'; })) {
            throw ConfigurationCheckException(std::string(BACKUP_TIME_MESSAGE));
        }
    }
    checkNumericConfiguration(read("VALIDITY_CHECK_TIME_TOLERANCE"), "000685X",
                              "invalidValidityCheckTimeToleranceConfig");
    if (systemConfiguration_.onlyLocalhostAddress() &&
        systemConfiguration_.getServerAddress() != "localhost") {
        logAndSetErrorFlag("000153X", "wrongServerAddress");
    }
}

void FullMervaneConfigurationChecker::checkFullConfiguration() const {
    {
        const auto value =
            common::control::decimal::parse<std::int32_t>(read("NUMBER_OF_FAILED_LOGIN_ATTEMPTS"));
        const auto min =
            common::control::decimal::parse<std::int32_t>(read("CHECK_NUMBER_OF_FAILED_LOGIN_ATTEMPTS_MIN"));
        const auto max =
            common::control::decimal::parse<std::int32_t>(read("CHECK_NUMBER_OF_FAILED_LOGIN_ATTEMPTS_MAX"));
        if (!value || !min || !max || *value < *min || *value > *max) {
            logger_.log(common::control::Level::SEVERE, "000217X",
                        metadata_.getEnglishMessage("invalidNumberOfFailedLoginAttempts"), CLASS_NAME);
            throw ConfigurationCheckException(std::string());
        }
    }
    try {
        if (peers_.validateProxyHostAndPort)
            peers_.validateProxyHostAndPort(read("HTTPS_PROXY_HOST"), read("HTTPS_PROXY_PORT"));
    } catch (const ConfigurationCheckException&) {
        throw;
    } catch (const std::exception&) {
        throw ConfigurationCheckException(std::string());
    }
    {
        const std::string type = read("HTTPS_PROXY_TYPE");
        const std::string mode =
            common::control::ascii::upperCase(common::control::ascii::trimBlanksTabsAndLineEnds(type));
        if (!mode.empty() && mode != "SYSTEM" && mode != "MANUAL" && mode != "DIRECT") {
            logger_.log(common::control::Level::SEVERE, "000287X",
                        metadata_.getEnglishMessage("invalidProxyType",
                                                    MessageArgs({std::string("SYSTEM,MANUAL,DIRECT")})),
                        CLASS_NAME);
            throw ConfigurationCheckException(std::string());
        }
    }
    checkBooleanConfiguration(read("security.disable.ssl.validation"), "000270",
                              "invalidSSLValidationConfig");
    checkBooleanConfiguration(read("security.enable.ssl.truststore.internal"), "000507",
                              "invalidSSLTrustStoreConfig");
    checkBooleanConfiguration(read("AUTO_CERT_UPDATE"), "000319X", "invalidAutoCertUpdateConfig");
    {
        const int rows = getIntConfiguration(read("PAGINATION_MAX_ROWS_PER_PAGE"), "000323X",
                                             "invalidPaginationMaxRowsPerPage");
        const int min = getIntConfiguration(read("CHECK_PAGINATION_MAX_ROWS_PER_PAGE_MIN"), "000324X",
                                            "invalidPaginationMaxRowsPerPageCheckMin");
        const int max = getIntConfiguration(read("CHECK_PAGINATION_MAX_ROWS_PER_PAGE_MAX"), "000325X",
                                            "invalidPaginationMaxRowsPerPageCheckMax");
        if (rows < min || rows > max) logAndSetErrorFlag("000326X", "invalidPaginationMaxRowsPerPage");
    }
    {
        constexpr std::string_view CODE = "000136X";
        constexpr std::string_view KEY = "invalidThresholdsConfig";
        const int green = getIntConfiguration(read("CERT_LIFETIME_GREEN_THRESHHOLD"), CODE, KEY);
        const int greenMin = getIntConfiguration(read("CHECK_CERT_LIFETIME_GREEN_THRESHHOLD_MIN"), CODE, KEY);
        const int greenMax = getIntConfiguration(read("CHECK_CERT_LIFETIME_GREEN_THRESHHOLD_MAX"), CODE, KEY);
        const int yellow = getIntConfiguration(read("CERT_LIFETIME_YELLOW_THRESHHOLD"), CODE, KEY);
        const int yellowMin =
            getIntConfiguration(read("CHECK_CERT_LIFETIME_YELLOW_THRESHHOLD_MIN"), CODE, KEY);
        const int yellowMax =
            getIntConfiguration(read("CHECK_CERT_LIFETIME_YELLOW_THRESHHOLD_MAX"), CODE, KEY);
        if (!(1 <= yellowMin && yellowMin <= yellow && yellow <= yellowMax && yellowMax <= greenMin &&
              greenMin <= green && green <= greenMax)) {
            logAndSetErrorFlag(CODE, KEY);
        }
    }
    if (getIntConfiguration(read("LOGOFF_NO_USER_ACTION"), "000134X", "invalidLogOffNoActionConfig") < 0) {
        logAndSetErrorFlag("000134X", "invalidLogOffNoActionConfig");
    }
    {
        const std::string state = read("CERT_TABLE_DETAIL_VIEW_STATE");
        if (state != "open" && state != "close")
            logAndSetErrorFlag("000133X", "invalidDetailsPaneStateConfig");
    }
}

}  // namespace mervane::system
