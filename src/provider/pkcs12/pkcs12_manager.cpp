#include "provider/pkcs12/pkcs12_manager.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include "crypto/diagnostic_log.hpp"

namespace mervane::provider::pkcs12 {

namespace {
// Limits of one match: far above what a ZK-number pattern needs, low enough that a pattern
// with nested repetition cannot hold a request thread on a long input.
constexpr std::uint32_t kMatchLimit = 100000;
constexpr std::uint32_t kDepthLimit = 1000;
}  // namespace

struct ZkNoValidator::Compiled {
    std::string pattern;
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;

    explicit Compiled(std::string_view text) : pattern(text) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset,
                             nullptr);
        if (!code) {
            PCRE2_UCHAR buffer[256];
            const int length = pcre2_get_error_message(error, buffer, sizeof buffer);
            throw std::invalid_argument("Invalid ZK-number pattern \"" + pattern + "\" at offset " +
                                        std::to_string(offset) + ": " +
                                        std::string(reinterpret_cast<const char*>(buffer),
                                                    length > 0 ? static_cast<std::size_t>(length) : 0));
        }
        context = pcre2_match_context_create(nullptr);
        if (!context) {
            pcre2_code_free(code);
            throw std::bad_alloc();
        }
        pcre2_set_match_limit(context, kMatchLimit);
        pcre2_set_depth_limit(context, kDepthLimit);
    }
    ~Compiled() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    bool matchesWhole(std::string_view text) const {
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
        if (!data) return false;
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                   PCRE2_ANCHORED | PCRE2_ENDANCHORED, data.get(), context);
        // No match, a spent limit or any other failure: not a ZK number.
        return rc >= 0;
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

std::string ZkNoValidator::pattern() const { return current()->pattern; }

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
