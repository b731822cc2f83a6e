// Request targets on arbitrary text: a malformed escape is a 400, nothing else may escape, and
// routing never fails on what parsing accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/boundary/http.hpp"

using namespace mervane::common::boundary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first call and kept for the whole run, so later inputs pay only for parsing and
    // matching.
    static Router* router = [] {
        auto* r = new Router;
        r->get("/v3/certificates/{id}", [](const HttpRequest&) { return HttpResponse::empty(200); });
        // The path with search also fits the {id} route, so the matcher has to deal with two
        // candidates.
        r->get("/v3/certificates/search", [](const HttpRequest&) { return HttpResponse::empty(200); });
        r->get("/ui/*", [](const HttpRequest&) { return HttpResponse::empty(200); });
        return r;
    }();
    const std::string target(reinterpret_cast<const char*>(data), size);
    HttpRequest request;
    try {
        request.setTarget("GET", target);
    } catch (const HttpStatusError& error) {
        // Any other exception type is not caught here and ends the run as well.
        if (error.status() != 400) std::abort();
        return 0;
    }
    const auto match = router->match(request.method, request.segments);
    // The handler is checked but not called, as only routing is under test.
    if (match.outcome == Router::Outcome::FOUND && match.handler == nullptr) std::abort();
    // A parameter name that is present must have at least one value.
    for (const auto& [name, values] : request.queryParameters) {
        if (values.empty()) std::abort();
    }
    return 0;
}
