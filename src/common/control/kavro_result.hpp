#pragma once

// Result bodies of the REST interface that carry an error message, and the public-key body.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

namespace mervane::common::control {

// Base of the result bodies: {"errorMessage": text}. An absent message is written as null.
class KAVROResult {
public:
    KAVROResult() = default;
    explicit KAVROResult(std::optional<std::string> errorMessage) : errorMessage_(std::move(errorMessage)) {}
    virtual ~KAVROResult() = default;

    // The result shaped for the interface version in use; the base is the same in every version.
    virtual std::unique_ptr<KAVROResult> toVersion(int /*apiVersion*/) const {
        return std::make_unique<KAVROResult>(*this);
    }

    const std::optional<std::string>& getErrorMessage() const noexcept { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message) { errorMessage_ = std::move(message); }

    // Subclasses add their own members after calling the base.
    virtual nlohmann::json toJson() const;

private:
    std::optional<std::string> errorMessage_;
};

// {"publicKey": Base64 text}
class PublicKeyResponse {
public:
    PublicKeyResponse() = default;
    explicit PublicKeyResponse(std::optional<std::string> publicKey) : publicKey_(std::move(publicKey)) {}

    const std::optional<std::string>& getPublicKey() const noexcept { return publicKey_; }
    void setPublicKey(std::optional<std::string> key) { publicKey_ = std::move(key); }

    bool operator==(const PublicKeyResponse& other) const { return publicKey_ == other.publicKey_; }

    // 59 + the text's hash (43 for an absent key), with the 31-based text hash of the key.
    std::int32_t hashCode() const {
        const std::int32_t prime = 59;
        std::int32_t textHash = 43;
        if (publicKey_) {
            std::uint32_t h = 0;
            for (unsigned char c : *publicKey_) h = 31 * h + c;
            textHash = static_cast<std::int32_t>(h);
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(prime) +
                                         static_cast<std::uint32_t>(textHash));
    }

    std::string toString() const {
        return "PublicKeyResponse(publicKey=" + publicKey_.value_or("null") + ")";
    }

    nlohmann::json toJson() const;

private:
    std::optional<std::string> publicKey_;
};

}  // namespace mervane::common::control
