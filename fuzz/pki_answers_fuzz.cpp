// Answer bodies of the PKI backend through the client's readers: every answer record as a list
// and as one record (whole or under a root member), the error texts of refused requests and the
// dates. A body that does not fit must end in the reader's own error, never a crash; what was
// read must write and print again.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "certificates/integration/pki_answers.hpp"
#include "certificates/integration/public_key_infrastructure_esi.hpp"
#include "certificates/integration/status_changer.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"

namespace {

using namespace mervane::certificates::integration;
using Frame = PublicKeyInfrastructureEsi;

template <class Record>
void again(const Record& record) {
    pki_json::write(record).dump();
    if constexpr (requires { record.toString(); }) record.toString();
}

// The record from the answer as a list, as one record and under the root member "data".
template <class Record>
void readAs(const nlohmann::json& tree) {
    auto attempt = [](auto&& read) {
        try {
            read();
        } catch (const RecordReadException&) {
        }
    };
    attempt([&] {
        for (const auto& record : pki_json::readList<Record>(tree)) again(record);
    });
    attempt([&] { again(pki_json::read<Record>(tree)); });
    if (tree.is_object() && tree.contains("data"))
        attempt([&] { again(pki_json::read<Record>(tree["data"])); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    // The frame's own reading, once per form.
    const HttpAnswer reply{200, "OK", {}, body};
    try {
        ListAnswer<Permission> list;
        Frame::deserializePKIResponse(reply, list);
    } catch (const mervane::common::control::PkiPayloadParsingException&) {
    }
    try {
        RecordAnswer<mervane::certificates::entity::RootReplacementPackageDetailsResult> one;
        Frame::deserializePKIETMResponse(reply, one, "data");
    } catch (const mervane::common::control::PkiPayloadParsingException&) {
    }

    const auto tree = nlohmann::json::parse(body, nullptr, false);
    if (!tree.is_discarded()) {
        readAs<Permission>(tree);
        readAs<EnhancedRightsPermission>(tree);
        readAs<BackendIdentifier>(tree);
        readAs<NonVsmIdentifier>(tree);
        readAs<PKICertificateResponse>(tree);
        readAs<PKIEcuCertificateResponse>(tree);
        readAs<PKILinkCertificateResponse>(tree);
        readAs<ETMECUResponse>(tree);
        readAs<PkiETMResponse>(tree);
        readAs<CertificateETMRootReplacementPackageResult>(tree);
        readAs<mervane::certificates::entity::RootReplacementPackageDetailsResult>(tree);
        readAs<SecOCISErrorResponse>(tree);
        try {
            pki_json::readList<std::string>(tree);
        } catch (const RecordReadException&) {
        }
        pki_json::readDate(tree);
    }
    Frame::getErrorMessageFromHttpExceptionBody(body);
    StatusChanger::getPKIErrorMessage(body);
    try {
        SecOCISErrorResponse::parsePkiErrorResponse(body).toString();
    } catch (const mervane::common::control::KAVROException&) {
    }
    return 0;
}
