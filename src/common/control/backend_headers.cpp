/*
 * Puts requests together in two layers: the entity methods pair a body with a header set, and the
 * header methods fill that set, cutting the content type down to its bare media type. The full set
 * starts with the two headers that need no outside source, then asks the platform, profile and
 * version sources for the rest. A standard exception in that second stage is logged, not passed
 * on, so the caller gets a shorter set. The token-free path is static and uses neither sources nor
 * logger.
 */
#include "common/control/backend_headers.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "common/control/hex.hpp"
#include "common/control/logger.hpp"

namespace mervane::common::control {

namespace {

// type/subtype without parameters.
std::string mediaType(std::string_view contentType) {
    // Without a semicolon find gives npos and substr keeps the whole text. "text/html ;
    // charset=utf-8" is cut to "text/html " and the loops below drop the blank; tabs stay.
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
    return std::string(type);
}

}  // namespace

HttpHeaderFactory::HttpHeaderFactory(BackendHeaderSources sources, Logger& logger)
    : sources_(std::move(sources)), logger_(logger) {}

std::string HttpHeaderFactory::machineId(std::string_view hostName) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(hostName.data(), hostName.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    // The digest fills 32 bytes of the larger buffer, so just `length` bytes are read, giving 64
    // hex characters.
    return hex::lowerHex(std::span<const std::uint8_t>(digest, length));
}

HttpHeaders HttpHeaderFactory::buildDefaultPKIRequestHeader(const std::optional<std::string>& accessToken,
                                                            std::string_view contentType) const {
    HttpHeaders headers;
    headers.add("Authorization", "Bearer " + accessToken.value_or("null"));
    headers.add("Content-Type", mediaType(contentType));
    try {
        const HostPlatform& platform = sources_.platform ? *sources_.platform : HostPlatform::system();
        const std::string os = platform.operatingSystemName();
        const std::string id = machineId(platform.localHostName());
        // An unset std::function would throw when called, hence the test before the call.
        const std::string profile = sources_.profileName ? sources_.profileName() : std::string("rd");
        const auto version = sources_.buildVersion ? sources_.buildVersion() : std::nullopt;
        // Thrown to reach the catch below: an unset source and an absent version end the same way.
        // All values are gathered before the first add, so this leaves out x-machine-id as well as
        // User-Agent.
        if (!version) throw std::runtime_error("The setting info.build.version is missing");
        headers.add("User-Agent", "Mervane/" + *version + " (" + os + "; " + profile + ")");
        headers.add("x-machine-id", id);
    } catch (const std::exception& e) {
        logger_.logToFile(Level::SEVERE, CLASS_NAME, e.what(), &e);
    }
    return headers;
}

HttpHeaders HttpHeaderFactory::buildDefaultPKIRequestHeaderWithNoAuthCode(std::string_view contentType) {
    HttpHeaders headers;
    headers.add("Content-Type", mediaType(contentType));
    return headers;
}

HttpEntity HttpEntityFactory::buildDefaultPKIRequestEntity(
    const std::optional<std::string>& accessToken) const {
    // headers_ is a reference, so the header factory must outlive this object.
    return HttpEntity{std::nullopt, headers_.buildDefaultPKIRequestHeader(accessToken, "text/plain")};
}

HttpEntity HttpEntityFactory::buildDefaultPKIRequestEntity(const std::optional<std::string>& accessToken,
                                                           std::string_view contentType,
                                                           std::string body) const {
    return HttpEntity{std::move(body), headers_.buildDefaultPKIRequestHeader(accessToken, contentType)};
}

HttpEntity HttpEntityFactory::buildDefaultPKIRequestEntityWithNoToken(std::string_view contentType,
                                                                      std::string body) {
    return HttpEntity{std::move(body),
                      HttpHeaderFactory::buildDefaultPKIRequestHeaderWithNoAuthCode(contentType)};
}

}  // namespace mervane::common::control
