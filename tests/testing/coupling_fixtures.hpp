#pragma once

// Settings for tests of the start-up files: a configurator over a fixed table of values, and
// the same table as the setting reader that the recovery code takes.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configuration/layered_settings.hpp"
#include "configuration/mervane_configurator.hpp"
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

}  // namespace mervane::testing
