#pragma once

// The account a certificate store belongs to, as the certificate model sees it. The users
// feature implements it (users::User): the model and its repositories reach a certificate's
// owner only through this, so they never name the feature that is built on them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mervane::certificates::entity {

class Certificate;

class CertificateOwner {
public:
    virtual ~CertificateOwner() = default;

    // The owner's record identifier; absent until the owner is stored.
    virtual std::optional<std::string> getEntityId() const = 0;
    // The owner's whole store, loaded on first access.
    virtual std::vector<std::shared_ptr<Certificate>>& getCertificates() = 0;
};

}  // namespace mervane::certificates::entity
