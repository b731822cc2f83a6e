#include "certificates/integration/status_changer.hpp"

#include <nlohmann/json.hpp>

#include "certificates/entity/status.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/http_client_exception.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::integration {

using nlohmann::json;

namespace {

// At most `limit` characters of UTF-8 text, never splitting one.
std::string cut(const std::string& text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == limit) return text.substr(0, i);
            ++characters;
        }
    }
    return text;
}

std::optional<std::string> textMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

StatusChanger::StatusChanger(db::TransactionManager& transactions,
                             repository::CertificateRepository& repository)
    : transactions_(transactions), repository_(repository) {}

template <class Change>
void StatusChanger::change(const std::string& csrId, Change&& change) {
    transactions_.run(db::Propagation::RequiresNew, [&] {
        if (auto csr = repository_.findCertificate<entity::MervaneCertificate>(csrId)) change(**csr);
    });
}

void StatusChanger::moveCSRToPKIErrorCase(const common::control::HttpStatusCodeException& error,
                                          const std::string& csrId) {
    const auto payload = getErrorPayload(error.getResponseBodyAsString());
    const std::string status =
        payload ? cut(*payload->message, STATUS_CHARACTERS) : std::string(UNPARSABLE_PAYLOAD);
    change(csrId, [&](entity::MervaneCertificate& csr) { csr.moveToPkiErrorStatus(status); });
}

void StatusChanger::moveCSRToNoPermissionsCase(const std::string& csrId) {
    change(csrId, [](entity::MervaneCertificate& csr) { csr.moveToNoPermissionsStatus(); });
}

void StatusChanger::moveCSRToPKITimeoutState(const std::string& csrId) {
    change(csrId, [](entity::MervaneCertificate& csr) { csr.moveToTimeoutStatus(); });
}

void StatusChanger::moveAllCSRToPKITimeoutState(const std::vector<std::string>& csrIds) {
    transactions_.run(db::Propagation::RequiresNew, [&] {
        repository_.updateCertificatesWithStatus(csrIds,
                                                 std::string(entity::getValue(entity::Status::TIMEOUT)));
    });
}

std::optional<PKIErrorPayload> StatusChanger::getErrorPayload(const std::string& body) {
    const json tree = json::parse(body, nullptr, false);
    if (tree.is_discarded()) return std::nullopt;
    const json* record = &tree;
    if (tree.is_array() && !tree.empty()) record = &tree.front();
    if (!record->is_object()) return std::nullopt;
    PKIErrorPayload payload;
    payload.message = textMember(*record, "message");
    if (!payload.message) return std::nullopt;
    payload.code = textMember(*record, "code");
    if (const auto it = record->find("statusCode"); it != record->end() && it->is_number_integer())
        payload.statusCode = it->get<int>();
    payload.correlationId = textMember(*record, "correlationId");
    return payload;
}

std::string StatusChanger::getPKIErrorMessage(const std::string& body) {
    const auto payload = getErrorPayload(body);
    return payload ? *payload->message : body;
}

}  // namespace mervane::certificates::integration
