#include "configuration/general_properties_manager.hpp"

#include <fstream>
#include <sstream>

#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "configuration/mervane_configurator.hpp"

namespace mervane::configuration {

std::filesystem::path KavroGeneralPropertiesManager::defaultFile() {
    std::error_code error;
    return std::filesystem::current_path(error) / "configuration" / "control" / std::string(FILE_NAME);
}

KavroGeneralPropertiesManager::KavroGeneralPropertiesManager(common::control::Logger& logger,
                                                             std::filesystem::path file)
    : logger_(logger) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return;
    properties_.emplace();
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + file.string());
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad() || !std::filesystem::is_regular_file(file))
            throw std::runtime_error("cannot read " + file.string());
        *properties_ = parseProperties(text.str());
    } catch (const std::exception& cause) {
        logger_.logWithTranslation(common::control::Level::WARNING, "000216X",
                                   "errorReadingMervaneGeneralProperties", {cause.what()},
                                   "KavroGeneralPropertiesManager");
    }
}

std::optional<std::string> KavroGeneralPropertiesManager::getProperty(std::string_view key) const {
    std::lock_guard guard(mutex_);
    if (!properties_) return std::nullopt;
    auto it = properties_->find(key);
    if (it == properties_->end()) return std::nullopt;
    return it->second;
}

std::optional<std::map<std::string, std::string>> KavroGeneralPropertiesManager::getGeneralPropertiesEntries()
    const {
    std::lock_guard guard(mutex_);
    if (!properties_) return std::nullopt;
    return std::map<std::string, std::string>(properties_->begin(), properties_->end());
}

void KavroGeneralPropertiesManager::putProperty(const std::string& key, const std::string& value) {
    std::lock_guard guard(mutex_);
    if (!properties_) properties_.emplace();
    properties_->insert_or_assign(key, value);
}

MervaneGeneralPropertiesManager::MervaneGeneralPropertiesManager(common::control::Logger& logger,
                                                                 const AbstractConfigurator& configurator,
                                                                 std::filesystem::path file)
    : KavroGeneralPropertiesManager(logger, std::move(file)),
      pkiHttpConnectionTimeout_(configurator.readProperty("PKI_HTTP_CONNECTION_TIMEOUT")),
      pkiHttpReadTimeout_(configurator.readProperty("PKI_HTTP_READ_TIMEOUT")) {
    for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"PKI_HTTP_CONNECTION_TIMEOUT",
                                                                                pkiHttpConnectionTimeout_},
                                     {"PKI_HTTP_READ_TIMEOUT", pkiHttpReadTimeout_}}) {
        if (value.empty()) {
            throw common::control::MervaneConfigurationException("Required setting " + std::string(key) +
                                                                 " has no value");
        }
    }
}

void MervaneGeneralPropertiesManager::restTemplateConnectionTimeoutsFromEnv() {
    putProperty("pki.http.connection.timeout", pkiHttpConnectionTimeout_);
    putProperty("pki.http.read.timeout", pkiHttpReadTimeout_);
}

}  // namespace mervane::configuration
