/*
 * Serves the certificate HTTP interface under two path families, one starting with /v3 and one
 * without a version, from a single endpoint table. Registration walks that table, builds the
 * documentation of each route and binds the path to a member function of one resource object, so
 * both paths of an entry run the same code. A request is read into parameters or a record,
 * checked, and its backend identifiers and serial numbers are brought into the form the services
 * take. The matching service in store_ or updates_ then does the work and its result is turned
 * into JSON, text or XML. Handlers keep no state of their own between requests; what they share
 * are the wired services, the logger and the deletion lock.
 */
#include "certificates/boundary/mervane_certificates_resource_v3.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "certificates/boundary/interface_facts.hpp"
#include "certificates/boundary/request_input.hpp"
#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/validation/certificates_fields_validator.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/service/certificate_imports.hpp"
#include "certificates/service/deletion_and_export.hpp"
#include "certificates/service/diagnostic_selection.hpp"
#include "certificates/service/ecu_certificates.hpp"
#include "certificates/service/enhanced_rights.hpp"
#include "certificates/service/etm_root_replacement_packages.hpp"
#include "certificates/service/extended_validation_service.hpp"
#include "certificates/service/replacement_packages.hpp"
#include "certificates/service/secocis_certificates.hpp"
#include "certificates/service/signing.hpp"
#include "certificates/service/store_listing.hpp"
#include "certificates/service/time_certificates.hpp"
#include "certificates/service/zk_no_mapping.hpp"
#include "certificates/update/update_control.hpp"
#include "common/control/decimal.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/json_members.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/operation_synchronizer_lock.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::boundary {

using common::boundary::HttpResponse;
using common::control::Level;
using Request = MervaneCertificatesResourceV3::Request;
using Response = MervaneCertificatesResourceV3::Response;
using V3 = MervaneCertificatesResourceV3;

namespace {

// Source name handed to the logger by the handlers that record their call through log(); others
// pass CLASS_NAME instead, so entries of this interface appear under two names.
constexpr std::string_view kAbstractV3 = "AbstractMervaneCertificatesResourceV3";

// Builds the message for one absent parameter, so required("Nonce") gives: Required String
// parameter 'Nonce' is not present. The name must match the query parameter exactly, as clients
// see it in the answer.
std::string required(std::string_view name) {
    return "Required String parameter '" + std::string(name) + "' is not present";
}

// Turns a list of rows into a JSON array in the order of the rows, with write deciding how one row
// looks.
template <class Rows, class Write>
nlohmann::json arrayOf(const Rows& rows, Write&& write) {
    // Starting from an explicit array makes an empty list come out as []; a default constructed
    // json value would be written as null.
    nlohmann::json array = nlohmann::json::array();
    for (const auto& row : rows) array.push_back(nlohmann::json(write(row)));
    return array;
}

// Shorthand for rows that can write themselves; it forwards to the overload above with toJson() as
// the writer.
template <class Rows>
nlohmann::json arrayOf(const Rows& rows) {
    return arrayOf(rows, [](const auto& row) { return row.toJson(); });
}

// Writes compact JSON (indent -1) and keeps non-ASCII characters as they are. The replace handler
// puts U+FFFD in place of invalid UTF-8; the library's default handler would throw, and a stray
// byte in a logged value would then fail the whole request.
std::string dump(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A query value as the call records show it.
std::string shown(const std::optional<std::string>& value) { return value.value_or("null"); }

// Reads a boolean query value without regard to case: "TRUE" and "True" count as true. An absent
// value, "1", "yes" or " true" with a leading blank is false, as nothing is trimmed.
bool isTrue(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string lower = *value;
    // tolower is only defined for values of unsigned char and EOF, so the parameter type of the
    // lambda matters for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower == "true";
}

}  // namespace

// Returns the one list both registerRoutes methods read. The fields are positional: method, /v3
// path, unversioned path, handler, query names, body type, answer types, client id header, state
// change. An empty path means the entry is not registered in that family, and a star after a query
// name marks it as mandatory in the documentation. The star does not check anything at run time; a
// handler does that itself with validateRequiredParam. The table is built on the first call and
// lives until the program ends, so references to its entries stay valid.
const std::vector<V3::Endpoint>& V3::endpoints() {
    // Gives the last positional flag a name, because it stands right beside the client id flag and
    // two bare booleans are easily swapped. Several GET entries carry it, so the HTTP method alone
    // does not tell whether a route changes state.
    constexpr bool CHANGES_STATE = true;
    // clang-format off
    static const std::vector<Endpoint> table{
        {"GET", "/v3/certificates", "/certificates", &V3::allV3},
        {"GET", "/v3/certificates/list", "/certificates/list", &V3::listCertificatesV3},
        {"GET", "/v3/certificates/search", "/certificates/search", &V3::getCertByIDV3, "AuthorityKeyIdentifier*,SerialNumber*", "", "", false},
        {"GET", "/v3/certificates/search/diag", "/certificates/search/diag", &V3::getDiagCertV3, "BackendCert-Subject-KeyIdentifier*,TargetECU,TargetVIN,UserRole", "", "", false, CHANGES_STATE},
        {"GET", "/v3/certificates/search/diag/active", "/certificates/search/diag/active", &V3::checkActiveDiagCertV3, "BackendCert-Subject-KeyIdentifier*,DiagCertSerialNumber*,TargetECU,TargetVIN,UserRole", "", "", false},
        {"GET", "/v3/certificates/search/diag/role", "/certificates/search/diag/role", &V3::getDiagCertIdRoleV3, "BackendCert-Subject-KeyIdentifier*,SerialNumber*", "", "", false},
        {"GET", "/v3/certificates/diagCertForCentralAuthentication", "/certificates/diagCertForCentralAuthentication",
         &V3::getDiagCertForCentralAuthenticationV3, "BackendCert-Subject-KeyIdentifier*,ProductionSetToInactive,TargetVIN", "", "", false, CHANGES_STATE},
        {"GET", "/v3/certificates/search/enhRights", "/certificates/search/enhRights", &V3::enhRightsV3, "BackendCert-Subject-KeyIdentifier*,DiagCertSerialNumber*,Services,TargetECU,TargetECUCertificate,TargetVIN", "", "", false, CHANGES_STATE},
        {"POST", "/v3/certificates/search/enhRightsIds", "/certificates/search/enhRightsIds", &V3::getEnhRightIdV3, "BackendCert-Subject-KeyIdentifier*,services*", "", "", false},
        {"GET", "/v3/certificates/search/timeCert", "/certificates/search/timeCert", &V3::timeCertV3, "BackendCert-Subject-KeyIdentifier*,Nonce*,TargetVIN*,TargetECU", "", "", false, CHANGES_STATE},
        {"POST", "/v3/certificates/search/secOCISCert", "/certificates/search/secOCISCert", &V3::secOCISCertV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/search/secureVariantCoding", "/certificates/search/secureVariantCoding",
         &V3::secureVariantCodingV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/search/diag/checkOwnership", "/certificates/search/diag/checkOwnership",
         &V3::checkOwnershipV3, "", "application/json", "", false},
        {"GET", "", "/certificates/search/ecu", &V3::getECUCertificateV3, "Backend-Subject-Key-Identifier*,EcuId", "", "", false},
        {"GET", "/v3/certificates/rootsAndBackends", "/certificates/rootsAndBackends", &V3::getRootAndBackendsV3, "rootOrBackend", "", "", true},
        {"GET", "/v3/certificates/zknumbermapping", "", &V3::zkNoMappingV3, "identifier", "", "application/json;charset=utf-8,application/asc", true},
        {"GET", "/v3/certificates/checkSystemIntegrity", "/certificates/checkSystemIntegrity",
         &V3::checkSystemIntegrityV3, "", "", "application/xml", false, CHANGES_STATE},
        {"GET", "/v3/certificates/checkSystemIntegrityLog", "/certificates/checkSystemIntegrityLog",
         &V3::getIntegrityCheckLogFileV3, "", "", "application/xml", false},
        {"POST", "/v3/certificates/import/fromLocal", "/certificates/import/fromLocal",
         &V3::importCertificatesFromPathsV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/importProductionCerts", "/certificates/importProductionCerts",
         &V3::importEncryptedPKCSPackageV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/import/encryptedPackage", "", &V3::importX25519EncryptedPackageV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/import/rrps", "", &V3::importRRPsV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/signECU", "/certificates/signECU", &V3::signEcuRequestV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/signatures", "/certificates/signatures", &V3::signaturesV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/signatureCheck", "/certificates/signatureCheck", &V3::signatureCheckV3, "", "application/json", "", false},
        {"POST", "/v3/signpayload", "", &V3::signPayload, "", "text/plain", "text/plain", true},
        {"DELETE", "/v3/certificates", "/certificates", &V3::deleteCertificatesV3, "all", "application/json", "", false},
        {"DELETE", "/v3/certificates/{ids}", "/certificates/{ids}", &V3::deleteCertificatesUsingIdsV3},
        {"POST", "/v3/certificates/search/certificateReplacementPackage",
         "/certificates/search/certificateReplacementPackage", &V3::certificateReplacementPackageV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/search/chainReplacementPackage", "/certificates/search/chainReplacementPackage",
         &V3::chainReplacementPackageV3, "", "application/json", "", false},
        {"POST", "/v3/certificates/search/etmRootReplacementPackage", "/certificates/search/etmRootReplacementPackage",
         &V3::etmRootReplacementPackage, "", "application/json", "", false},
        {"POST", "/v3/certificates/search/etmRootReplacementPackageById", "/certificates/search/etmRootReplacementPackageById",
         &V3::etmRootReplacementPackageById, "", "application/json", "", false},
        {"POST", "/v3/certificates/extendedValidation", "/certificates/extendedValidation",
         &V3::enableExtendedValidationV3, "", "application/json", "text/plain", true},
        {"POST", "/v3/certificates/update/full", "/certificates/update/full", &V3::updateFullCertificatesV3, "", "", "", true},
        {"POST", "/v3/certificates/update/differential", "/certificates/update/differential",
         &V3::updateDifferentialCertificatesV3, "", "", "", true},
        {"GET", "/v3/certificates/update/metrics", "/certificates/update/metrics", &V3::updateCertificatesMetricsV3, "", "", "", true},
    };
    // clang-format on
    return table;
}

namespace {

// Splits at commas without trimming: "Nonce*,TargetECU" gives "Nonce*" and "TargetECU". An empty
// list gives no items, and a trailing comma adds no empty item, which differs from splitIds below.
std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> items;
    while (!list.empty()) {
        const auto comma = list.find(',');
        items.emplace_back(list.substr(0, comma));
        // Leaving here is needed for the last item: npos + 1 wraps to 0, so remove_prefix would
        // take nothing away and the loop would never end.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

// Registers one path of an entry. The handler is copied into the callbacks as a member pointer,
// while the resource is captured by reference, so the resource must outlive the router's use of
// these routes.
void addRoute(common::boundary::Router& router, V3& resource, const V3::Endpoint& endpoint,
              std::string_view path) {
    common::boundary::RouteOptions options;
    options.documentation = V3::documentation(endpoint);
    // Leaves the second part of the documentation to a callback. The facts are looked up by
    // handler, so both paths of an entry get the same ones, and the number pattern is asked for
    // when the callback runs, not at registration.
    options.completeDocumentation = [operation = endpoint.operation,
                                     &resource](common::boundary::RouteDocumentation& doc) {
        describe(doc, v3Facts(operation), resource.zkNumberPattern());
    };
    options.changesState = endpoint.changesState;
    router.add(
        endpoint.method, path,
        [&resource, operation = endpoint.operation](const Request& request) {
            // Calls the member function the table entry points to on the captured resource; this
            // is the only step between router and handler.
            return (resource.*operation)(request);
        },
        options);
}

}  // namespace

// Derives the documentation of a route from its table entry alone, without touching a resource
// object. The keys argument is passed through to the form of each query parameter.
common::boundary::RouteDocumentation V3::documentation(const Endpoint& endpoint,
                                                       parameter_forms::BackendKeys keys) {
    common::boundary::RouteDocumentation doc;
    // Both paths of the entry are searched whichever one is being registered, so the two routes
    // carry the same documentation.
    for (const auto path : {endpoint.v3Path, endpoint.unversionedPath}) {
        for (std::size_t open = path.find('{'); open != std::string_view::npos;
             open = path.find('{', open + 1)) {
            // Cuts out the name between the braces. In "/certificates/{ids}" the opening brace is
            // at 14 and the closing one at 18, so the name starts at 15 and has 18 - 14 - 1 = 3
            // characters: "ids".
            const std::string name(path.substr(open + 1, path.find('}', open) - open - 1));
            // An entry with two paths names the same placeholder twice; without this test "ids"
            // would be listed two times.
            const bool known = std::any_of(doc.pathParameters.begin(), doc.pathParameters.end(),
                                           [&](const auto& p) { return p.name == name; });
            if (!known) doc.pathParameters.push_back({name, true, parameter_forms::path(name)});
        }
    }
    for (auto name : splitList(endpoint.query)) {
        // The star is only a marker and has to come off before the name is used: "Nonce*" becomes
        // the mandatory "Nonce", "TargetECU" stays optional. The empty test comes first because
        // back() on an empty string is undefined.
        const bool mandatory = !name.empty() && name.back() == '*';
        if (mandatory) name.pop_back();
        doc.queryParameters.push_back({name, mandatory, parameter_forms::query(name, keys)});
    }
    // These two headers are documented for each endpoint; the client id header is added only where
    // the table asks for it.
    doc.headers = {{"Locale"}, {"X-Correlation-ID"}};
    if (endpoint.clientId) doc.headers.push_back({"X-Client-ID"});
    // The body type is taken as one value, whereas the answer field may hold several separated by
    // commas. An empty field leaves the media types the documentation object was created with.
    if (!endpoint.body.empty()) doc.requestMediaTypes = {std::string(endpoint.body)};
    if (!endpoint.answer.empty()) doc.answerMediaTypes = splitList(endpoint.answer);
    return doc;
}

// The base class takes the logger, metadata and user interaction, the members below take the
// services. The synchronizer comes separately from the wiring; deleteByModels runs its deletion
// through it.
MervaneCertificatesResourceV3::MervaneCertificatesResourceV3(
    CertificatesResourceWiring wiring, common::control::OperationSynchronizer& deletions)
    : AbstractCertificatesResource(wiring.logger, wiring.metadata, wiring.userInteraction),
      store_(wiring.store),
      updates_(wiring.updates),
      factory_(wiring.factory),
      deletions_(deletions),
      zkNumbers_(wiring.zkNumbers) {}

// Adds the /v3 family and passes this object by reference into the routes, so it must stay in
// place for as long as they can be called. The entry for /certificates/search/ecu has no /v3 path
// and is skipped.
void MervaneCertificatesResourceV3::registerRoutes(common::boundary::Router& router) {
    for (const auto& endpoint : endpoints()) {
        if (!endpoint.v3Path.empty()) addRoute(router, *this, endpoint, endpoint.v3Path);
    }
}

// Adds the unversioned family from the same table, bound to v3_ and not to this object. A change
// to a V3 handler therefore changes the unversioned route too. Entries without an unversioned
// path, such as /v3/signpayload, are skipped.
void AbstractMervaneCertificatesResource::registerRoutes(common::boundary::Router& router) {
    for (const auto& endpoint : MervaneCertificatesResourceV3::endpoints()) {
        if (!endpoint.unversionedPath.empty()) addRoute(router, v3_, endpoint, endpoint.unversionedPath);
    }
}

// Turns a PKI failure during the SecOCIS lookup into an answer. The code arrives as text, so three
// cases follow: blank, a number, or something that is no number.
Response V3::secOcFailureAnswer(const integration::PkiErrorDetails& failure) {
    const std::string& code = failure.getPkiStatusCode();
    // Covers the empty code as well, since find_first_not_of also returns npos there. Without a
    // code there is no status to pass on, so the answer is 204 with no body.
    if (code.find_first_not_of(" \t\r\n") == std::string::npos) return withNoCache(HttpResponse::empty(204));
    // A status of up to nine digits; anything else is none.
    const auto parsed = code.size() < 10 ? common::control::decimal::parseDigits<int>(code) : std::nullopt;
    // The limit of nine digits keeps the value within an int, as 999999999 is below 2147483647. A
    // longer or unparsable code counts as status 0, so its body is the PKI error message.
    const bool number = parsed.has_value();
    const int status = parsed.value_or(0);
    // A code from 900 up gets the fixed blacklist text: "950" answers with SECOC_BLACKLISTED,
    // "404" with the message of the PKI. The number itself goes through answerablePkiStatus before
    // it is used as HTTP status.
    std::string body =
        number && status >= 900 ? std::string(SECOC_BLACKLISTED) : failure.getPkiErrorMessage();
    return withNoCache(HttpResponse::text(answerablePkiStatus(status), std::move(body)));
}

std::string V3::zkNumberPattern() const { return zkNumbers_.pattern(); }

// The options hold only a pointer to the labels, which belong to the listing service. Whoever
// keeps the options, such as the row writer in allV3, relies on that service staying alive.
entity::CertificateJsonOptions V3::withStatusLabels() const {
    return {.statusLabels = &store_.listing.statusLabels()};
}

// ---- identifier conversions

std::string V3::hexBackendSki(const std::optional<std::string>& identifier) {
    // Used for identifiers from the query, where the services take hex. The optional is handed on
    // as it is, so the mapping service decides what an absent identifier means.
    return store_.zkNoMapping.getHexBackendSKI(identifier);
}

// Brings the identifier of a body record into Base64 in place, so it has to run before the record
// goes to a service. Handlers call it after their checks, which therefore judge the value as the
// client sent it.
void V3::convertBodyIdentifier(std::optional<std::string>& identifier) {
    // A value already recognised as a subject key identifier stays untouched; anything else goes
    // through the mapping service.
    if (control::validation::fields::isSubjectKeyIdentifier(identifier, zkNumbers_)) return;
    const std::string hex = store_.zkNoMapping.getHexBackendSKI(identifier);
    // The mapping answers in hex but the record holds Base64, so the same bytes are written again:
    // the bytes 0A 0B become "Cgs=".
    identifier = common::control::hex::hexToBase64(hex);
}

// Serial numbers arrive as Base64 and are looked up in hex; "AQI=" stands for the bytes 01 02. An
// absent serial stays absent and does not become an empty string, so the service can still tell
// the two apart.
std::optional<std::string> V3::serialToHex(const std::optional<std::string>& base64) {
    if (!base64) return std::nullopt;
    return common::control::hex::base64ToHex(*base64);
}

// Splits the id list of the delete path. Whitespace is dropped everywhere, even inside an id, and
// empty items are kept: "1, 2,,3" gives "1", "2", "" and "3".
std::vector<std::string> V3::splitIds(std::string_view value) {
    std::string compact;
    for (const char c : value) {
        // The cast is needed because isspace is undefined for negative values, which plain char
        // may have for bytes above 127.
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    }
    std::vector<std::string> ids;
    std::size_t start = 0;
    // The comparison includes the end, so a trailing comma yields a last empty id: for "1," the
    // second round starts at 2, which equals the size.
    while (start <= compact.size()) {
        // Without a further comma find returns npos; capping it at the size gives the rest of the
        // string as last item and moves start past the end, which ends the loop.
        const std::size_t comma = std::min(compact.find(',', start), compact.size());
        ids.push_back(compact.substr(start, comma - start));
        start = comma + 1;
    }
    return ids;
}

// ---- lookups and selection

Response V3::allV3(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    // Row by row from the database: the whole store is never in memory at once.
    auto next = store_.listing.readCertificatesCurrentUser();
    // The writer keeps what it needs by value, because it may run after this method has returned.
    // One call takes one batch from next(). The scratch object sits behind a shared pointer so
    // that it can be changed from a const lambda and reused from batch to batch.
    return jsonRowsAnswer([next, options = withStatusLabels(),
                           scratch = std::make_shared<common::control::JsonMembers>()](JsonRows& out) {
        for (const auto& row : next())
            row->appendJson(out.row(), *scratch, entity::CertificatesView::Management, options);
    });
}

Response V3::listCertificatesV3(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    // Each thread that reads rows writes them, with members of its own.
    std::shared_ptr<db::ParallelRows> rows = store_.listing.writeCertificateSummaries(false, [] {
        // Each maker call creates a writer with a JsonMembers object of its own, so no two writers
        // share that buffer and no lock is needed around it.
        return db::ParallelRows::Maker([members = std::make_shared<common::control::JsonMembers>()](
                                           db::EntityList& batch, std::string& text) {
            // The flag starts anew for each batch, as a batch cannot know which others come before
            // it. Joining the finished pieces is left to out.rows in the answer writer below.
            bool started = false;
            JsonRows out(text, started);
            // The cast to a reference throws std::bad_cast if the batch holds any other entity, so
            // the query behind it must deliver certificates only.
            for (const auto& row : batch)
                entity::MervaneCertificateSummary(dynamic_cast<const entity::Certificate&>(*row))
                    .appendJson(out.row(), *members);
            // The count travels with the text, which lets the answer writer recognise a piece
            // without rows.
            return out.rows();
        });
    });
    // Hands on at most one piece with rows per call and keeps the shared source alive for as long
    // as the writer exists. Empty pieces are skipped within the same call, so a call adds nothing
    // only once the source is exhausted.
    return jsonRowsAnswer([rows](JsonRows& out) {
        // A batch of CSRs only has no rows, the answer goes on.
        while (auto piece = rows->next()) {
            if (piece->rows == 0) continue;
            out.rows(piece->text, piece->rows);
            break;
        }
    });
}

// Finds one certificate by issuer key and serial number. Both values are checked before the
// request is counted as user activity, so a call with a missing parameter does not reset the
// timer.
Response V3::getCertByIDV3(const Request& request) {
    const auto aki = request.queryParameter("AuthorityKeyIdentifier");
    const auto serial = request.queryParameter("SerialNumber");
    validateRequiredParam(
        MandatoryValues().add(aki, required("AuthorityKeyIdentifier")).add(serial, required("SerialNumber")));
    resetTimerAndAddRequestMetaData(request);
    // The authority key identifier takes the same conversion as a backend identifier, since it
    // names the key of the issuing certificate.
    const std::string hexAki = hexBackendSki(aki);
    return jsonAnswer(store_.ecuCertificates.getCertificate(hexAki, serialToHex(serial)).toJson());
}

// Selects a diagnostic certificate for a backend, optionally narrowed by VIN, ECU and role. Unlike
// the neighbouring lookups it resets the timer and logs before it checks anything, so refused
// calls leave a trace as well.
Response V3::getDiagCertV3(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto targetVIN = request.queryParameter("TargetVIN");
    const auto targetECU = request.queryParameter("TargetECU");
    const auto userRole = request.queryParameter("UserRole");
    logger_.log(
        Level::INFO, "000047",
        "Call of endpoint: /v3 /certificates/search/diag with following identifiers -> Backend Subject Key "
        "Identifier: " +
            shown(backend) + " \nTargetVIN: " + shown(targetVIN) + " \nTargetECU: " + shown(targetECU) +
            " \nUserRole: " + shown(userRole),
        kAbstractV3);
    validateRequiredParam(MandatoryValues().add(backend, std::string(BACKEND_SKI_MISSING)));
    // Has to come before userRoleByte below, which converts the same text and should only meet a
    // role that passed.
    validateUserRole(userRole);
    const std::string hexBackend = hexBackendSki(backend);
    // Absent VIN and ECU are passed as empty strings here, so this service cannot tell a missing
    // parameter from an empty one.
    return jsonAnswer(store_.diagnosticSelection
                          .getDiagExtendedCert(hexBackend, targetVIN.value_or(std::string()),
                                               targetECU.value_or(std::string()), userRoleByte(userRole))
                          .toJson());
}

// Asks whether the certificate with the given serial is the active one. VIN and ECU go on as
// optionals, in contrast to getDiagCertV3, so absent and empty remain distinct.
Response V3::checkActiveDiagCertV3(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto serial = request.queryParameter("DiagCertSerialNumber");
    validateRequiredParam(MandatoryValues()
                              .add(backend, std::string(BACKEND_SKI_MISSING))
                              .add(serial, required("DiagCertSerialNumber")));
    resetTimerAndAddRequestMetaData(request);
    const auto userRole = request.queryParameter("UserRole");
    validateUserRole(userRole);
    const std::string hexBackend = hexBackendSki(backend);
    return jsonAnswer(nlohmann::json(store_.diagnosticSelection.checkActiveDiagCert(
        hexBackend, serialToHex(serial), request.queryParameter("TargetECU"),
        request.queryParameter("TargetVIN"), userRoleByte(userRole))));
}

// Looks up a diagnostic certificate by backend and serial; both are mandatory and converted to hex
// before the service sees them.
Response V3::getDiagCertIdRoleV3(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto serial = request.queryParameter("SerialNumber");
    validateRequiredParam(MandatoryValues()
                              .add(backend, std::string(BACKEND_SKI_MISSING))
                              .add(serial, required("SerialNumber")));
    resetTimerAndAddRequestMetaData(request);
    const std::string hexBackend = hexBackendSki(backend);
    return jsonAnswer(
        store_.diagnosticSelection.checkDiagnosticPresence(hexBackend, serialToHex(serial)).toJson());
}

// Logs first, checks second and resets the timer last: a call without a backend identifier is
// recorded but does not count as user activity.
Response V3::getDiagCertForCentralAuthenticationV3(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto production = request.queryParameter("ProductionSetToInactive");
    const auto targetVIN = request.queryParameter("TargetVIN");
    logger_.log(Level::INFO, "000047",
                "Call of endpoint: /v3 /certificates/search/diagCertForCentralAuthentication with following "
                "identifiers -> Backend Subject Key Identifier: " +
                    shown(backend) + " \nproductionSetToInactive: " + shown(production) +
                    " \nTargetVIN: " + shown(targetVIN),
                kAbstractV3);
    validateRequiredParam(MandatoryValues().add(backend, std::string(BACKEND_SKI_MISSING)));
    resetTimerAndAddRequestMetaData(request);
    const std::string hexBackend = hexBackendSki(backend);
    // The production flag is passed on as the raw text, without isTrue, so its reading is up to
    // the selection service.
    return jsonAnswer(
        store_.diagnosticSelection.getDiagCertForCentralAuthentication(hexBackend, production, targetVIN)
            .toJson());
}

// Returns the enhanced rights certificates that fit a diagnostic certificate. The filters by VIN,
// ECU and services are passed on as optionals; the target certificate is reduced to its public key
// first.
Response V3::enhRightsV3(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto holderSerial = request.queryParameter("DiagCertSerialNumber");
    validateRequiredParam(MandatoryValues()
                              .add(backend, std::string(BACKEND_SKI_MISSING))
                              .add(holderSerial, required("DiagCertSerialNumber")));
    resetTimerAndAddRequestMetaData(request);
    const std::string hexBackend = hexBackendSki(backend);
    std::optional<std::string> targetPublicKey;
    // An empty parameter is treated like an absent one, which keeps the factory from being given
    // an empty certificate.
    if (const auto target = request.queryParameter("TargetECUCertificate"); target && !target->empty()) {
        const auto certificate = factory_.getCertificateFromBase64(*target);
        std::string key = certificate->x509.subjectPublicKey.value_or(std::string());
        // Removes the separators from the key text, so "04-A1-FF" becomes "04A1FF". A certificate
        // without a key ends up as an empty string, which still counts as a given filter and not
        // as an absent one.
        key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
        targetPublicKey = std::move(key);
    }
    const auto rows = store_.enhancedRights.getEnhanceCert(
        hexBackend, serialToHex(holderSerial), request.queryParameter("TargetVIN"),
        request.queryParameter("TargetECU"), request.queryParameter("Services"), targetPublicKey);
    return jsonAnswer(arrayOf(rows));
}

// A POST whose values come from the query, not from a body. The backend identifier goes to the
// service as received, without the hex conversion that enhRightsV3 applies.
Response V3::getEnhRightIdV3(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto services = request.queryParameter("services");
    validateRequiredParam(
        MandatoryValues().add(backend, std::string(BACKEND_SKI_MISSING)).add(services, required("services")));
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(store_.enhancedRights.getEnhancedRightIds(backend, services).toJson());
}

Response V3::timeCertV3(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto nonce = request.queryParameter("Nonce");
    const auto targetVIN = request.queryParameter("TargetVIN");
    validateRequiredParam(MandatoryValues()
                              .add(backend, std::string(BACKEND_SKI_MISSING))
                              .add(nonce, required("Nonce"))
                              .add(targetVIN, required("TargetVIN")));
    resetTimerAndAddRequestMetaData(request);
    const std::string hexBackend = hexBackendSki(backend);
    const auto result = store_.timeCertificates.getTimeCert(hexBackend, nonce, targetVIN,
                                                            request.queryParameter("TargetECU"));
    // The service reports a failed lookup inside its result and not by an exception. The body is
    // the same record in both cases; only the status tells 404 from 200.
    return jsonAnswer(result.toJson(), result.getErrorMessage() ? 404 : 200);
}

// Reads and checks the record, converts its identifier and asks for a SecOCIS certificate. A
// result with an error message becomes 404.
Response V3::secOCISCertV3(const Request& request) {
    auto input = readRecord<entity::SecOCISInputV3>(request);
    checkConstraints(input);
    resetTimerAndAddRequestMetaData(request);
    convertBodyIdentifier(input.backendCertSubjKeyId);
    // Only the service call is guarded: a missing PKI session gets the special answer of
    // secOcFailureAnswer, while failures from reading, checking or converting, and other
    // exceptions, leave the method.
    try {
        const auto result = store_.secocisCertificates.getSecOCISCert(input);
        return jsonAnswer(result.toJson(), result.getErrorMessage() ? 404 : 200);
    } catch (const integration::CertificatesUpdateNoSessionException& failure) {
        return secOcFailureAnswer(failure);
    }
}

Response V3::secureVariantCodingV3(const Request& request) {
    auto input = readRecord<entity::SecureVariantCodingInput>(request);
    checkConstraints(input);
    resetTimerAndAddRequestMetaData(request);
    // The second check looks at the input as the client sent it, so it must stay ahead of the
    // conversion, which may rewrite the identifier.
    validateSecureVariantCodingInput(input);
    convertBodyIdentifier(input.backendSubjectKeyIdentifier);
    const auto result = store_.signing.secureVariantCoding(input);
    return jsonAnswer(result.toJson(), result.getErrorMessage() ? 404 : 200);
}

// Same steps as the other body based lookups: read, check, count as activity, convert the
// identifier, then ask the signing service.
Response V3::checkOwnershipV3(const Request& request) {
    auto input = readRecord<entity::CheckOwnershipInput>(request);
    checkConstraints(input);
    resetTimerAndAddRequestMetaData(request);
    convertBodyIdentifier(input.backendCertSubjKeyId);
    return jsonAnswer(store_.signing.checkOwnership(input).toJson());
}

Response V3::getECUCertificateV3(const Request& request) {
    // Diagnostic tools poll this one: it does not count as user activity.
    const auto backend = request.queryParameter("Backend-Subject-Key-Identifier");
    const auto ecuId = request.queryParameter("EcuId");
    // Goes through logToFile and not through log() as in getDiagCertV3. Absent values appear as
    // "null"; neither parameter is checked for presence here, so a missing one reaches the
    // conversion and the service as an empty optional.
    logger_.logToFile(
        Level::INFO, CLASS_NAME,
        "Call of endpoint: /v3/certificates/search/ecu with following identifiers ->\nBackendSki: " +
            backend.value_or("null") + "\nUniqueECUId: " + ecuId.value_or("null"));
    const std::string hexBackend = hexBackendSki(backend);
    const auto body = store_.ecuCertificates.getECUCertificate(hexBackend, ecuId).toJson();
    // Reached only when the lookup has returned without throwing, so the fixed status text fits.
    // The body is built once and serves both the log and the answer.
    logger_.logToFile(Level::INFO, CLASS_NAME, " Status Code: 200\nResponse: " + dump(body));
    return jsonAnswer(body);
}

Response V3::getRootAndBackendsV3(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    std::vector<entity::CertificateType> kinds;
    const auto which = request.queryParameter("rootOrBackend");
    // No parameter means both kinds. The comparison is exact, so "ROOT" and "BACKEND" are the only
    // accepted values; "root" or an empty value ends in the exception.
    if (!which) {
        kinds = {entity::CertificateType::ROOT_CA_CERTIFICATE,
                 entity::CertificateType::BACKEND_CA_CERTIFICATE};
    } else if (*which == "ROOT") {
        kinds = {entity::getCertificateType(entity::RootOrBackend::ROOT)};
    } else if (*which == "BACKEND") {
        kinds = {entity::getCertificateType(entity::RootOrBackend::BACKEND)};
    } else {
        throw std::invalid_argument("Illegal Argument.");
    }
    return jsonAnswer(arrayOf(store_.listing.getCertificatesByTypeCurrentUser(kinds)));
}

Response V3::zkNoMappingV3(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    auto answer =
        jsonAnswer(arrayOf(store_.zkNoMapping.getZkNoMapping(request.queryParameter("identifier"))));
    // The same entries for tools that ask for the ASCII form.
    const std::string accept = request.header("Accept").value_or("");
    if (accept.find("application/asc") != std::string::npos &&
        accept.find("application/json") == std::string::npos)
        answer.setHeader("Content-Type", "application/asc");
    else
        answer.setHeader("Content-Type", "application/json;charset=utf-8");
    return answer;
}

Response V3::checkSystemIntegrityV3(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    auto& result = store_.deletionAndExport.checkSystemIntegrity();
    logger_.logWithTranslation(Level::INFO, "000446", "checkSystemIntegrity", {}, CLASS_NAME);
    // The XML is sent through the plain text helper, so the content type has to be named
    // afterwards.
    auto answer = withNoCache(HttpResponse::text(200, result.getIntegrityCheckXML()));
    answer.setHeader("Content-Type", "application/xml");
    return answer;
}

// Returns the integrity report as a file to download. The report is gathered in memory first,
// because the service writes to a stream while the answer needs a complete string.
Response V3::getIntegrityCheckLogFileV3(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    std::ostringstream report;
    // A stream failure is logged and does not end the request: whatever had been written up to
    // then, possibly nothing, still goes out with status 200. Exceptions of another type leave the
    // method.
    try {
        store_.deletionAndExport.writeSystemIntegrityReportToOutputStream(report);
    } catch (const std::ios_base::failure& failure) {
        logger_.logExceptionOnFinest(failure, CLASS_NAME);
        logger_.logWithTranslation(Level::SEVERE, "000062X", "integrityCheckReportError", {failure.what()},
                                   CLASS_NAME);
    }
    logger_.logWithTranslation(Level::INFO, "000447", "checkSystemIntegrityLog", {}, CLASS_NAME);
    auto answer = withNoCache(HttpResponse::text(200, report.str()));
    answer.setHeader("Content-Type", "application/xml");
    // The attachment disposition makes browsers store the answer under the given name and not
    // display it.
    answer.setHeader("Content-Disposition",
                     "attachment; filename=\"" + std::string(INTEGRITY_REPORT_FILE) + "\"");
    return answer;
}

// ---- imports, signing, deletion, packages, update control

Response V3::importCertificatesFromPathsV3(const Request& request) {
    // The body is a list, even for a single import. Its constraints are checked as a whole before
    // anything is imported, so an entry that breaks them stops the others as well.
    const auto inputs = readRecords<entity::LocalImportInput>(request);
    checkConstraints(inputs);
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(arrayOf(store_.imports.importCertificatesFromLocal(inputs)));
}

// Takes a list of packages but answers with one combined object, not with an array as the import
// from local paths does.
Response V3::importEncryptedPKCSPackageV3(const Request& request) {
    const auto packages = readRecords<entity::EncryptedPKCSPackageInput>(request);
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(store_.imports.importEncryptedPKCSPackages(packages).toJson());
}

Response V3::importX25519EncryptedPackageV3(const Request& request) {
    const auto input = readRecord<entity::X25519EncryptedPackageInput>(request);
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(arrayOf(store_.imports.importX25519EncryptedPackage(input)));
}

Response V3::importRRPsV3(const Request& request) {
    const auto inputs = readRecords<entity::ImportRRPV3Input>(request);
    checkConstraints(inputs);
    // Written after the constraint check, so rejected bodies are not logged by this line. The
    // records are serialised again, so the log shows what was understood and not the raw text that
    // was sent.
    logger_.logToFile(
        Level::INFO, CLASS_NAME,
        "Call of endpoint: /v3/certificates/import/rrps with request body: \n " + dump(arrayOf(inputs)));
    resetTimerAndAddRequestMetaData(request);
    const auto body = arrayOf(store_.etmRootReplacementPackages.importRRPsV3(inputs));
    logger_.logToFile(Level::INFO, CLASS_NAME, " Status Code: 200\nResponse: " + dump(body));
    return jsonAnswer(body);
}

// Has the ECU service sign data with an ECU private key. The backend identifier must be in its
// converted form before the record is handed over.
Response V3::signEcuRequestV3(const Request& request) {
    auto input = readRecord<entity::EcuSignRequestInput>(request);
    checkConstraints(input);
    resetTimerAndAddRequestMetaData(request);
    convertBodyIdentifier(input.backendSubjectKeyIdentifier);
    return jsonAnswer(store_.ecuCertificates.getDataSignedByEcuPrivateKey(input).toJson());
}

Response V3::signaturesV3(const Request& request) {
    // Tested before the record is read, so that a missing body gets the message about mandatory
    // parameters and not a complaint of the JSON reader.
    if (hasNoBody(request)) throw common::control::NullParamException(std::string(ALL_PARAMETERS_MANDATORY));
    const auto input = readRecord<entity::MervaneCreateSignatureInput>(request);
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(arrayOf(store_.signing.computeSignatures(input)));
}

Response V3::signatureCheckV3(const Request& request) {
    if (hasNoBody(request)) throw common::control::NullParamException(std::string(ALL_PARAMETERS_MANDATORY));
    const auto holder = readRecord<entity::SignatureCheckHolder>(request);
    checkConstraints(holder);
    resetTimerAndAddRequestMetaData(request);
    // The verdict is wrapped in a json value explicitly because it is no record with a toJson() of
    // its own.
    return jsonAnswer(nlohmann::json(store_.ecuCertificates.signatureCheck(holder)));
}

// Works on plain text in both directions: the body is signed as read, without a JSON record or
// field checks, and the result is returned bare.
Response V3::signPayload(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    return HttpResponse::text(200, store_.signing.signPayload(common::boundary::readTextBody(request)));
}

// Passes true so that each model goes through getDeleteCertificateModel before the deletion; with
// false the models are used as received.
Response V3::deleteCertificatesV3(const Request& request) {
    return jsonAnswer(arrayOf(deleteByModels(request, true)));
}

Response V3::deleteCertificatesUsingIdsV3(const Request& request) {
    return jsonAnswer(arrayOf(deleteByIds(request)));
}

// Deletes by a list of models, by the all flag, or both as sent. Everything is read, checked and
// resolved before the synchronizer is entered, so a bad body fails without holding up other
// operations.
std::vector<entity::ExtendedDeleteCertificatesResult> V3::deleteByModels(const Request& request,
                                                                         bool resolveIdentifiers) {
    resetTimerAndAddRequestMetaData(request);
    entity::DeleteCertificates deletion;
    deletion.all = isTrue(request.queryParameter("all"));
    if (!hasNoBody(request)) {
        const auto models = readRecords<entity::DeleteCertificateModel>(request);
        checkConstraints(models);
        // Creates the list as soon as there is a body. The service can therefore tell no body
        // (pairs unset) from an empty array (pairs set with no entries).
        deletion.pairs.emplace();
        for (const auto& model : models)
            deletion.pairs->push_back(
                resolveIdentifiers ? store_.deletionAndExport.getDeleteCertificateModel(model) : model);
    }
    // The synchronizer hands back the list the lambda returns, so the lambda has run by then and
    // may refer to the local deletion object.
    return deletions_.synchronizeWithList(
        [&] { return store_.deletionAndExport.deleteCertificates(deletion); });
}

// Deletes the ids from the path, for example "12,15" as "12" and "15". A missing or blank value is
// refused before the timer is reset, which matters because splitIds would turn an empty string
// into one empty id.
std::vector<entity::ExtendedDeleteCertificatesResult> V3::deleteByIds(const Request& request) {
    const auto value = request.pathParameter("ids").value_or("");
    if (value.find_first_not_of(" \t\r\n") == std::string::npos)
        throw BodyConstraintException("ids: must not be blank");
    resetTimerAndAddRequestMetaData(request);
    return store_.deletionAndExport.deleteCertificatesAdditionalLogging(splitIds(value));
}

Response V3::certificateReplacementPackageV3(const Request& request) {
    auto input = readRecord<entity::CertificateReplacementPackageV3Input>(request);
    checkConstraints(input);
    // Both messages are fixed texts for an absent field, which is why the second one speaks of
    // null. The check has to precede the conversion of the target identifier below.
    validateRequiredParam(MandatoryValues()
                              .add(input.certificate, "Invalid certificate type: ECU_CERTIFICATE.")
                              .add(input.targetBackendCertSubjKeyId,
                                   "Invalid subject key identifier: null. The length is 20 bytes."));
    resetTimerAndAddRequestMetaData(request);
    convertBodyIdentifier(input.targetBackendCertSubjKeyId);
    return jsonAnswer(
        store_.replacementPackages.getCertificateReplacementPackageWithTargetDetermination(input).toJson());
}

// The record goes to the service as read; unlike the method above, nothing is converted or checked
// here.
Response V3::chainReplacementPackageV3(const Request& request) {
    auto input = readRecord<entity::ChainReplacementPackageInput>(request);
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(store_.replacementPackages.getChainReplacementPackage(input).toJson());
}

Response V3::etmRootReplacementPackage(const Request& request) {
    // Names the argument in the message, which a failure while parsing an empty body could not do.
    if (hasNoBody(request)) throw BodyConstraintException("rrpSearchDetails: must not be null");
    auto details = readRecord<entity::RRPSearchDetails>(request);
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(
        store_.etmRootReplacementPackages.getEtmRootReplacementPackage(std::move(details)).toJson());
}

Response V3::etmRootReplacementPackageById(const Request& request) {
    if (hasNoBody(request)) throw BodyConstraintException("rrpSearchDetailsByIdInput: must not be null");
    const auto input = readRecord<entity::RRPSearchDetailsByIdInput>(request);
    resetTimerAndAddRequestMetaData(request);
    // The same service method name as in the handler above; the type of the argument picks the
    // overload, here the search by id.
    return jsonAnswer(store_.etmRootReplacementPackages.getEtmRootReplacementPackage(input).toJson());
}

// Answers in plain text with the state the switch reports back, not with the value that was
// requested.
Response V3::enableExtendedValidationV3(const Request& request) {
    const auto enablement = readRecord<entity::Enablement>(request);
    resetTimerAndAddRequestMetaData(request);
    return withNoCache(HttpResponse::text(
        200, "Extended validation set to: " + store_.validationSwitch.enableExtendedValidation(enablement)));
}

Response V3::updateFullCertificatesV3(const Request& request) { return update(request, UpdateKind::FULL); }

Response V3::updateDifferentialCertificatesV3(const Request& request) {
    return update(request, UpdateKind::DIFFERENTIAL);
}

// Shared by the full and the differential update. The optional client id is handed on as received,
// and the update control reports whether the update ran.
Response V3::update(const Request& request, UpdateKind kind) {
    resetTimerAndAddRequestMetaData(request);
    const auto clientId = request.header("X-Client-ID");
    bool ran = false;
    // An invalid token is treated like a refusal and leads to 401 below. Other exceptions are not
    // caught and leave the method without an answer from here.
    try {
        ran = kind == UpdateKind::DIFFERENTIAL ? updates_.differentialCertificatesUpdate(clientId)
                                               : updates_.fullCertificatesUpdate(clientId);
    } catch (const users::InvalidTokenException&) {
        ran = false;
    }
    const std::string lower = kind == UpdateKind::DIFFERENTIAL ? "differential" : "full";
    const std::string capitalised = kind == UpdateKind::DIFFERENTIAL ? "Differential" : "Full";
    // Success returns at once; only a refused update is logged and answered with 401.
    if (ran) return HttpResponse::json(200, dump(updateAnswer(lower, true)));
    logger_.log(Level::INFO, "000523", capitalised + " update not started: UNAUTHORIZED", kAbstractV3);
    return HttpResponse::json(401, dump(updateAnswer(lower, false)));
}

// Builds the answer for both outcomes. With "full" and true it is {"message": "full update
// started", "monitoring": "/certificates/update/metrics"}; a refused update has only the message,
// as there is nothing to monitor.
nlohmann::ordered_json V3::updateAnswer(std::string_view kind, bool ran) {
    if (ran)
        return {{"message", std::string(kind) + " update started"},
                {"monitoring", "/certificates/update/metrics"}};
    return {{"message", std::string(kind) + " update not started: UNAUTHORIZED"}};
}

// Polling this one resets the user's timer each time, in contrast to getECUCertificateV3, which
// leaves it alone.
Response V3::updateCertificatesMetricsV3(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(updates_.getUpdateCertificatesMetrics().toJson());
}

}  // namespace mervane::certificates::boundary
