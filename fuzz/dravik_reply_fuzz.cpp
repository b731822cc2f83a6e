// Reply lines of the diagnostic product's socket through the client's checks: the reply-code
// records, the payload cut, the error payloads and both readers. A reply must end in one of the
// frame's errors or the client's own, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "../tests/testing/logs_fixtures.hpp"
#include "certificates/integration/dravik/dravik_client.hpp"
#include "certificates/integration/pki_answers.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"

namespace {

using namespace mervane::certificates::integration;
using mervane::common::control::HttpStatusCodeException;
using mervane::common::control::KAVROException;
using mervane::common::control::ResourceAccessException;

template <class Call>
void expectedOutcome(Call&& call) {
    try {
        call();
    } catch (const HttpStatusCodeException&) {
    } catch (const ResourceAccessException&) {
    } catch (const KAVROException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static mervane::testing::SilentLogger logger;
    static const dravik::DravikClient client(logger);
    const std::string reply(reinterpret_cast<const char*>(data), size);

    const std::string payload = client.errorCheck(reply);
    if (payload.size() > reply.size()) std::abort();
    if (!payload.empty()) {
        const nlohmann::json tree = nlohmann::json::parse(payload, nullptr, false);
        if (!tree.is_discarded()) expectedOutcome([&] { client.handleActualObject(tree); });
    }
    expectedOutcome([&] {
        ListAnswer<Permission> list;
        client.readObject(payload, list);
    });
    expectedOutcome([&] {
        ListAnswer<PKICertificateResponse> list;
        client.readObject(payload, list);
    });
    expectedOutcome([&] {
        RecordAnswer<mervane::certificates::entity::RootReplacementPackageDetailsResult> record;
        client.readObject(payload, record, "data");
    });
    expectedOutcome([&] {
        RecordAnswer<PkiETMResponse> record;
        client.readObject(payload, record, "");
    });
    return 0;
}
