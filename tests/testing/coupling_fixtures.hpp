#pragma once

// Settings for tests of the start-up files: a configurator over a fixed table of values, and
// the same table as the setting reader that the recovery code takes; a coupling store made as
// the start-up makes it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configuration/layered_settings.hpp"
#include "configuration/mervane_configurator.hpp"
#include "system/coupling_keys.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/settings_sources.hpp"

namespace mervane::testing {

inline unsigned long crc32Of(const std::string& data) {
    unsigned long crc = 0xFFFFFFFFul;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFul;
}

// A ZIP archive with stored (uncompressed) entries of any names, written byte by byte.
inline std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    std::string central;
    auto u16 = [](std::string& s, unsigned v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](std::string& s, unsigned long v) {
        u16(s, v & 0xFFFF);
        u16(s, (v >> 16) & 0xFFFF);
    };
    for (const auto& [name, data] : entries) {
        const unsigned long crc = crc32Of(data);
        const unsigned long offset = out.size();
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, 0x0800);
        u16(out, 0);
        u16(out, 0);
        u16(out, 0x21);
        u32(out, crc);
        u32(out, data.size());
        u32(out, data.size());
        u16(out, static_cast<unsigned>(name.size()));
        u16(out, 0);
        out += name;
        out += data;
        u32(central, 0x02014b50);
        u16(central, 20);
        u16(central, 20);
        u16(central, 0x0800);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, data.size());
        u32(central, data.size());
        u16(central, static_cast<unsigned>(name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        u32(central, offset);
        central += name;
    }
    const unsigned long centralOffset = out.size();
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<unsigned>(entries.size()));
    u16(out, static_cast<unsigned>(entries.size()));
    u32(out, central.size());
    u32(out, centralOffset);
    u16(out, 0);
    return out;
}

class FixedSettings {
public:
    explicit FixedSettings(std::map<std::string, std::string, std::less<>> values)
        : values_(std::move(values)) {}

    void set(const std::string& key, const std::string& value) { values_[key] = value; }

    std::string read(std::string_view key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }

    // A configurator whose only layer is this table; its secret comes from `secret`.
    std::shared_ptr<configuration::AbstractConfigurator> configurator(
        std::shared_ptr<std::optional<std::string>> secret) const {
        auto sources = settingsSources(lookupInCopy(values_));
        // Empty built-in files: nothing but the table.
        sources.builtinFile = [](std::string_view) -> std::optional<std::string_view> {
            return std::string_view();
        };
        auto configurator = std::make_shared<configuration::AbstractConfigurator>(
            std::make_shared<configuration::LayeredSettings>(std::move(sources)));
        configurator->setSecretSource([secret] {
            return *secret ? std::optional(mervane::common::control::Secret(**secret)) : std::nullopt;
        });
        return configurator;
    }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

struct CouplingPublicKeys {
    std::string ec;
    std::string x25519;

    bool operator==(const CouplingPublicKeys&) const = default;
};

// Opens the coupling store of the settings' data path and database name as the start-up does,
// making it with both key pairs under the secret for the host when it is missing; its public
// keys.
inline CouplingPublicKeys couplingStoreKeys(const FixedSettings& settings, const std::string& secret,
                                            const std::string& host) {
    RecordingLogger logger;
    auto configurator = settings.configurator(std::make_shared<std::optional<std::string>>(secret));
    system::SystemCouplingRepository repository(logger);
    system::SystemCouplingManager manager(repository, *configurator, logger, [host] { return host; });
    manager.connectToStore();
    return {manager.getPublicKey(), manager.getX25519PublicKey()};
}

}  // namespace mervane::testing
