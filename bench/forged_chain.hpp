#pragma once

// A root, a backend under it and ECU certificates under the backend, as Base64 DER, for the
// benchmarks that fill a store: serials stay distinct up to 16 million certificates.

#include <cstdint>
#include <string>
#include <vector>

#include "common/control/base64.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::bench {

// The chain made piece by piece, so that a large store is filled a batch at a time.
class ForgedChain {
public:
    ForgedChain() {
        namespace forge = mervane::testing::forge;
        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Bench Root";
        root_ = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root_);
        backendOptions.subject = "CN=Bench Backend";
        backend_ = forge::forgeX509(backendOptions);
    }

    // The root and the backend.
    std::vector<std::string> authorities() const {
        return {common::control::base64::encode(root_.der), common::control::base64::encode(backend_.der)};
    }

    // The ECU certificate number i (from 2: the chain's first two places are the authorities').
    std::string ecu(int i) const {
        namespace forge = mervane::testing::forge;
        auto options = forge::forRole(forge::Role::ECU, &backend_);
        options.subject = "CN=Bench ECU " + std::to_string(i);
        options.serial = {static_cast<std::uint8_t>(1 + (i >> 16)),
                          static_cast<std::uint8_t>((i >> 8) & 0xff), static_cast<std::uint8_t>(i & 0xff)};
        return common::control::base64::encode(forge::forgeX509(options).der);
    }

private:
    mervane::testing::forge::ForgedCertificate root_;
    mervane::testing::forge::ForgedCertificate backend_;
};

inline std::vector<std::string> forgedChain(int count) {
    const ForgedChain chain;
    auto list = chain.authorities();
    for (int i = 2; i < count; ++i) list.push_back(chain.ecu(i));
    return list;
}

}  // namespace mervane::bench
