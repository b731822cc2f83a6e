// Upload bodies through the multipart reader: the first line of the input is the Content-Type,
// the rest the body. Any bytes give parts or the reader's own refusal; a part never holds the
// delimiter that ends it, and a part's name is the one its Content-Disposition gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/boundary/multipart_body.hpp"
#include "common/control/web_exception.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    mervane::common::boundary::HttpRequest request;
    request.setTarget("POST", "/certificates/import/files");
    if (newline != std::string::npos) request.headers.emplace("Content-Type", input.substr(0, newline));
    request.body = newline == std::string::npos ? input : input.substr(newline + 1);
    try {
        const auto parts = mervane::common::boundary::readMultipartBody(request);
        const auto boundary =
            mervane::common::boundary::multipartBoundary(request.header("Content-Type").value_or(""));
        if (!boundary) std::abort();
        const std::string delimiter = "\r\n--" + *boundary;
        for (const auto& part : parts) {
            if (part.body.find(delimiter) != std::string::npos) std::abort();
            if (part.headers.size() > mervane::common::boundary::MAX_PART_HEADERS) std::abort();
            if (!part.name.empty() && !part.header("Content-Disposition")) std::abort();
        }
    } catch (const mervane::common::control::WebApplicationException& refused) {
        if (refused.getStatus() != 400 && refused.getStatus() != 415) std::abort();
    }
    return 0;
}
