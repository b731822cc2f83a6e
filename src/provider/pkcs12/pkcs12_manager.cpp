#include "provider/pkcs12/pkcs12_manager.hpp"

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "common/control/bounded_regex.hpp"
#include "crypto/diagnostic_log.hpp"

namespace mervane::provider::pkcs12 {

using common::control::BoundedRegex;

struct ZkNoValidator::Compiled {
    BoundedRegex regex;

    // Limits of one match: far above what a ZK-number pattern needs, low enough that a pattern
    // with nested repetition cannot hold a request thread on a long input.
    static BoundedRegex compiled(std::string_view text) {
        try {
            return BoundedRegex::compile(text, {.matchLimit = 100000, .depthLimit = 1000});
        } catch (const common::control::RegexSyntaxError& error) {
            throw std::invalid_argument("Invalid ZK-number pattern \"" + std::string(text) + "\" at offset " +
                                        std::to_string(error.offset()) + ": " + error.reason());
        }
    }
    explicit Compiled(std::string_view text) : regex(compiled(text)) {}

    bool matchesWhole(std::string_view text) const {
        // No match, a spent limit or any other failure: not a ZK number.
        try {
            return regex.matchWhole(text) == BoundedRegex::Outcome::Match;
        } catch (const std::exception&) {
            return false;
        }
    }
};

ZkNoValidator::ZkNoValidator() : compiled_(std::make_shared<const Compiled>(kBuiltInPattern)) {}

ZkNoValidator::~ZkNoValidator() = default;

std::shared_ptr<const ZkNoValidator::Compiled> ZkNoValidator::current() const {
    std::lock_guard lock(mutex_);
    return compiled_;
}

void ZkNoValidator::install(std::string_view pattern) {
    if (pattern.empty()) return;
    auto compiled = std::make_shared<const Compiled>(pattern);
    std::lock_guard lock(mutex_);
    compiled_ = std::move(compiled);
}

std::string ZkNoValidator::pattern() const { return current()->regex.source(); }

bool ZkNoValidator::isZkNo(std::optional<std::string_view> text) const {
    if (!text) return false;
    return current()->matchesWhole(*text);
}

std::optional<std::string> pkcs12_contents::getZkNoFromFriendlyNames(const Pkcs12Object& object,
                                                                     const ZkNoValidator& zkNumbers,
                                                                     common::control::Logger* log) {
    std::set<std::string> found;
    for (const auto& name : object.getFriendlyNames())
        if (name && zkNumbers.isZkNo(*name)) found.insert(*name);
    if (found.size() == 1) return *found.begin();
    if (found.empty())
        crypto::warning(log, "PKCS12Manager", "The friendly name does not pass regular expression check.");
    else
        crypto::warning(log, "PKCS12Manager", "The friendly name does not contain consistent ZK numbers.");
    return std::nullopt;
}

PKCS12DTO pkcs12_contents::getPkcs12DTO(ByteView pkcs12, const std::optional<std::string>& password,
                                        const ZkNoValidator& zkNumbers, common::control::Logger* log) {
    Pkcs12Object object(pkcs12, password);
    PKCS12DTO dto;
    dto.zkNo = getZkNoFromFriendlyNames(object, zkNumbers, log);
    const auto ids = object.getLocalKeyIds(Pkcs12Object::BagType::KeyBag);
    for (const auto& id : *ids) {
        CertificateRef certificate = object.getCertificate(id);
        if (!certificate->isX509())
            throw crypto::ArgumentError("the certificate of a private key must be an X.509 certificate");
        PrivateKeyRef key = object.getPrivateKey(id);
        dto.privateKeysWithCertificates.emplace_back(std::move(key), std::move(certificate));
        object.remove(id);
    }
    dto.remainingCertificates = object.getCertificates();
    return dto;
}

}  // namespace mervane::provider::pkcs12
