#pragma once

// A root, a backend under it and ECU certificates under the backend, as Base64 DER, for the
// benchmarks that fill a store: serials stay distinct up to 16 million certificates.

#include <cstdint>
#include <string>
#include <vector>

#include "common/control/base64.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::bench {

inline std::vector<std::string> forgedChain(int count) {
    namespace forge = mervane::testing::forge;
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.subject = "CN=Bench Root";
    const auto root = forge::forgeX509(rootOptions);
    auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
    backendOptions.subject = "CN=Bench Backend";
    const auto backend = forge::forgeX509(backendOptions);
    std::vector<std::string> list{common::control::Base64::encode(root.der),
                                  common::control::Base64::encode(backend.der)};
    for (int i = 2; i < count; ++i) {
        auto options = forge::forRole(forge::Role::ECU, &backend);
        options.subject = "CN=Bench ECU " + std::to_string(i);
        options.serial = {static_cast<std::uint8_t>(1 + (i >> 16)),
                          static_cast<std::uint8_t>((i >> 8) & 0xff), static_cast<std::uint8_t>(i & 0xff)};
        list.push_back(common::control::Base64::encode(forge::forgeX509(options).der));
    }
    return list;
}

}  // namespace mervane::bench
