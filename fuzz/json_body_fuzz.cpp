// Request bodies through the one body reader: any bytes are a JSON value within the nesting
// limit or the reader's own error, and every accessor of an object either answers or refuses
// the member as not fitting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/boundary/request_body.hpp"
#include "common/control/web_exception.hpp"

namespace {

using mervane::common::boundary::JsonObject;

std::size_t depthOf(const nlohmann::json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const auto& element : value) deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
}

void readEveryMember(const JsonObject& object, int level) {
    for (const auto& [name, member] : object.json().items()) {
        const std::function<void()> reads[] = {
            [&] { object.text(name); },
            [&] { object.flag(name); },
            [&] { object.integer(name); },
            [&] { object.texts(name); },
            [&] { object.objects(name); },
            [&] {
                if (auto inner = object.object(name); inner && level < 4) readEveryMember(*inner, level + 1);
            },
        };
        for (const auto& read : reads) {
            try {
                read();
            } catch (const mervane::common::control::JsonMappingException&) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto value = std::make_shared<const nlohmann::json>(mervane::common::boundary::parseJsonText(text));
        if (depthOf(*value) > mervane::common::boundary::MAX_JSON_DEPTH) std::abort();
        if (value->is_object()) readEveryMember(JsonObject::of(value), 0);
    } catch (const mervane::common::control::HttpMessageNotReadableException&) {
    }
    return 0;
}
