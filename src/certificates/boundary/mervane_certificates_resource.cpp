/*
 * Answers the browser's HTTP requests about the certificate store: the table and its filters,
 * details, export, upload, deletion, test marks, integrity check, update session and signing.
 * registerBrowserRoutes ties method and path to a handler and to its documentation. A handler
 * takes its input from the request, rejects what it cannot use by throwing, calls one of the
 * services and wraps the result, mostly as JSON that must not be cached. No handler catches
 * anything, so failures leave as exceptions. The table has two builders, a streamed one for a
 * request without query and one in memory for filtered requests, and a change to the row layout
 * concerns both.
 */
#include "certificates/boundary/mervane_certificates_resource.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "certificates/boundary/interface_facts.hpp"
#include "certificates/boundary/parameter_forms.hpp"
#include "certificates/boundary/request_input.hpp"
#include "certificates/control/importing/system_integrity.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/entity/virtual_certificate.hpp"
#include "certificates/repository/filter.hpp"
#include "certificates/service/active_for_testing.hpp"
#include "certificates/service/certificate_imports.hpp"
#include "certificates/service/deletion_and_export.hpp"
#include "certificates/service/diagnostic_selection.hpp"
#include "certificates/service/etm_root_replacement_packages.hpp"
#include "certificates/service/signing.hpp"
#include "certificates/service/store_listing.hpp"
#include "certificates/service/zk_no_mapping.hpp"
#include "certificates/update/update_control.hpp"
#include "common/boundary/multipart_body.hpp"
#include "common/boundary/request_body.hpp"
#include "common/control/json_members.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/web_exception.hpp"

namespace mervane::certificates::boundary {

using common::boundary::ApiParameter;
using common::boundary::HttpResponse;
using common::boundary::RouteDocumentation;
using common::boundary::RouteOptions;
using entity::CertificateType;
using entity::MervaneCertificatePtr;
using Browser = MervaneCertificatesResource;
using Request = Browser::Request;
using Response = Browser::Response;

namespace {

constexpr std::string_view TAG = "Certificates (browser interface)";

// These lists only feed the route documentation. Adding a name here does not make a handler read
// that header.
const std::vector<ApiParameter> LOCALE_HEADERS{{"Locale"}, {"X-Correlation-ID"}};
const std::vector<ApiParameter> CLIENT_HEADERS{{"Locale"}, {"X-Correlation-ID"}, {"X-Client-ID"}};

// Writes compact JSON and leaves non-ASCII characters unescaped. The replace handler matters for
// texts taken from certificates: bytes that are not valid UTF-8 become the replacement character,
// where the default handler would throw and lose the whole answer.
std::string dump(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HttpResponse jsonNoCache(const nlohmann::json& body) {
    return AbstractCertificatesResource::withNoCache(HttpResponse::json(200, dump(body)));
}

// Works for containers whose elements have a toJson() called with a dot, so not for containers of
// pointers; those go through certificatesJson.
template <class Rows>
nlohmann::json arrayOf(const Rows& rows) {
    // Created explicitly as an array, because a default JSON value is null: with no rows the
    // answer is [] and not null.
    nlohmann::json array = nlohmann::json::array();
    for (const auto& row : rows) array.push_back(nlohmann::json(row.toJson()));
    return array;
}

// Returns a view into the caller's text, so the result lives no longer than that text. Text of
// nothing but white space gives an empty view. The casts to unsigned char are needed because
// std::isspace is undefined for negative char values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// An absent name and an unknown one end in the same exception, so callers get a valid type or do
// not go on.
CertificateType certificateTypeOf(const std::optional<std::string>& name) {
    const auto type = name ? entity::certificateTypeFromName(*name) : std::nullopt;
    if (!type) throw std::invalid_argument("Illegal Argument.");
    return *type;
}

// The table without any query parameter, row by row from the database: only the folders, the
// rows of the dynamic permissions and the package nodes are held for the whole answer. The rows
// are written on the threads that read them, each with members of its own to write them with.
HttpResponse wholeTable(StoreUseCasesV3& store, const entity::CertificateJsonOptions& options) {
    // The service receives a factory, not a writer. Each call of the outer lambda makes a writer
    // with its own JsonMembers, so two writers never share the buffer they fill. The options are
    // captured by value for the same independence.
    auto pieces = store.listing.writeCertificateTable(std::string(Browser::ECU_FOLDER_SUBJECT), [options] {
        return service::TableRowWriter([options, members = std::make_shared<common::control::JsonMembers>()](
                                           const service::CertificateTableRow& entry, std::string& out) {
            // The members are reused from row to row to save allocations; without the clear, a row
            // would also carry the members of the row before it.
            members->clear();
            entry.certificate->writeMembers(*members, entity::CertificatesView::Management, options);
            // Written after the certificate's own members. Only a row shown below a folder has a
            // shownParent; the others keep what writeMembers gave them.
            if (entry.shownParent) members->text("parentId", *entry.shownParent);
            members->appendTo(out);
        });
    });
    // The packages are collected before the first row is written and held through a shared
    // pointer, which keeps them alive after this function returns and lets the row lambda be
    // copied. The empty parameters mean that no filter narrows them, as this path runs only for a
    // request without query.
    auto packages = std::make_shared<std::vector<entity::CertificatePtr>>();
    store.etmRootReplacementPackages.addEtmRrpTo(*packages, {});
    return AbstractCertificatesResource::jsonRowsAnswer(
        [pieces, packages, options, scratch = std::make_shared<common::control::JsonMembers>()](
            AbstractCertificatesResource::JsonRows& out) {
            // Each call fetches the next piece of finished row text together with its row count. A
            // count of zero marks the end of the certificates and is the signal to append the
            // packages.
            const auto piece = pieces();
            out.rows(piece.text, piece.rows);
            if (piece.rows == 0) {
                // The user's ETM root replacement packages come last, as in the filtered table.
                for (const auto& node : *packages)
                    node->appendJson(out.row(), *scratch, entity::CertificatesView::Management, options);
                // Emptied once written, so a further call after the end adds no package a second
                // time.
                packages->clear();
            }
        });
}

}  // namespace

// The query names that filter by a column. The list has two uses: getFilteredCertificates builds
// the folder tree when one of these names is present, and registerBrowserRoutes documents them in
// this order. A key added here therefore changes both. validFrom and validTo are left out on
// purpose of that first use: a query with dates alone gets plain rows.
const std::vector<std::string_view>& Browser::columnKeys() {
    static const std::vector<std::string_view> keys{"validityStrengthColor",
                                                    "serialNo",
                                                    "subject",
                                                    "status",
                                                    "pkirole",
                                                    "userrole",
                                                    "targetECU",
                                                    "targetVIN",
                                                    "uniqueECUID",
                                                    "specialECU",
                                                    "subjectPublicKey",
                                                    "baseCertificateID",
                                                    "pkiState",
                                                    "issuerSerialNumber",
                                                    "subjectKeyIdentifier",
                                                    "authorityKeyIdentifier",
                                                    "services",
                                                    "nonce",
                                                    "signature",
                                                    "targetSubjectKeyIdentifier",
                                                    "zkNo",
                                                    "ecuPackageTs",
                                                    "linkCertTs",
                                                    "pkiKnown",
                                                    "target_public_key"};
    return keys;
}

// The wiring and the deletions synchronizer go to the version 3 base class; this class adds the
// marks and the settings. The upload limit in the settings is read when the routes are registered.
Browser::MervaneCertificatesResource(CertificatesResourceWiring wiring,
                                     service::ActiveForTestingService& marks,
                                     common::control::OperationSynchronizer& deletions,
                                     BrowserResourceSettings settings)
    : MervaneCertificatesResourceV3(wiring, deletions), marks_(marks), settings_(settings) {}

// Sets a locale in either case, so a request without the header gets "en" and does not depend on
// what was set before. A header that is present is passed on as it stands, even when empty.
void Browser::applyLocale(const Request& request) {
    const auto locale = request.header(common::boundary::LOCALE_HEADER);
    metadata_.setLocale(locale ? std::optional<std::string_view>(*locale)
                               : std::optional<std::string_view>("en"));
}

// Handlers with an {id} call this first, so a request with an absent or empty identifier fails
// before any service is called. The form of the identifier is not checked here.
std::string Browser::mandatoryId(const Request& request) {
    const auto id = request.pathParameter("id");
    if (!id || id->empty()) throw BodyConstraintException("id: must not be null");
    return *id;
}

// Accepts ASCII-style word characters and dashes, with at least one dash. "ab-12" passes, "ab12"
// fails for lack of a dash, "a.b-c" fails at the dot, and an empty text fails because no dash was
// seen.
bool Browser::isCertificatePathId(std::string_view id) {
    bool dash = false;
    for (char c : id) {
        if (c == '-') {
            dash = true;
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return dash;
}

// Finds the file name in a Content-Disposition header by going through its pieces between
// semicolons. For form-data; name="files"; filename="root.p12" the third piece matches, the quotes
// are dropped and the result is root.p12. Without a header, without such a piece or without an
// equals sign in it, the result is UNKNOWN_FILE_NAME. A name given as "" yields an empty text, not
// that constant.
std::string Browser::fileNameOf(const std::optional<std::string>& contentDisposition) {
    if (!contentDisposition) return std::string(UNKNOWN_FILE_NAME);
    std::string_view header = *contentDisposition;
    std::size_t start = 0;
    // The comparison includes the end, where substr is still valid and gives an empty piece. The
    // last piece sets end to the size, so start becomes size + 1 and the loop stops; an empty
    // header takes one round.
    while (start <= header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view piece = trim(header.substr(start, end - start));
        if (piece.substr(0, 8) == "filename") {
            const std::size_t equals = piece.find('=');
            if (equals == std::string_view::npos) return std::string(UNKNOWN_FILE_NAME);
            const std::size_t next = piece.find('=', equals + 1);
            const std::string_view value = trim(piece.substr(
                equals + 1, next == std::string_view::npos ? std::string_view::npos : next - equals - 1));
            std::string name;
            for (char c : value) {
                if (c != '"') name.push_back(c);
            }
            return name;
        }
        start = end + 1;
    }
    return std::string(UNKNOWN_FILE_NAME);
}

// Puts the ECU certificates into folders below their issuers. For a backend B and two ECU
// certificates issued by it with subjects "Z" and "A", in any input order, the result is B, its
// folder, "A", "Z", and both ECU entries name the folder as shown parent. An ECU certificate whose
// issuer is not among the rows stays in the list without a shown parent.
std::vector<Browser::TableEntry> Browser::addEcuFoldersTo(const std::vector<MervaneCertificatePtr>& rows) {
    // Gathered in a pass of its own, because an issuer may stand before or after its ECU
    // certificates in the rows.
    std::set<std::string> issuersOfEcus;
    for (const auto& row : rows) {
        if (row->getType() == CertificateType::ECU_CERTIFICATE && row->display.parentId)
            issuersOfEcus.insert(*row->display.parentId);
    }
    std::map<std::string, std::shared_ptr<entity::VirtualCertificate>> folders;
    for (const auto& row : rows) {
        const auto id = row->getEntityId();
        // A row without an identifier cannot be anyone's parent here. If an identifier occurs
        // twice, the first row supplies the folder, so there is at most one folder for each
        // issuer.
        if (id && issuersOfEcus.count(*id) && !folders.count(*id))
            folders.emplace(
                *id, std::make_shared<entity::VirtualCertificate>(std::string(ECU_FOLDER_SUBJECT), *row));
    }
    std::vector<TableEntry> out;
    std::vector<MervaneCertificatePtr> ecus;
    for (const auto& row : rows) {
        const auto type = row->getType();
        if (type == CertificateType::ECU_CERTIFICATE) {
            // Held back and appended after the loop, so the other rows keep their input order and
            // the ECU certificates follow them in subject order.
            ecus.push_back(row);
            continue;
        }
        out.push_back({row, std::nullopt});
        if (type == CertificateType::BACKEND_CA_CERTIFICATE && row->getEntityId()) {
            auto folder = folders.find(*row->getEntityId());
            if (folder != folders.end()) out.push_back({folder->second, std::nullopt});
        }
    }
    // A missing subject counts as empty text and sorts first. The sort is stable, so equal
    // subjects keep the order in which the rows came.
    std::stable_sort(ecus.begin(), ecus.end(),
                     [](const MervaneCertificatePtr& a, const MervaneCertificatePtr& b) {
                         return a->x509.subject.value_or("") < b->x509.subject.value_or("");
                     });
    for (const auto& ecu : ecus) {
        TableEntry entry{ecu, std::nullopt};
        if (ecu->display.parentId) {
            auto folder = folders.find(*ecu->display.parentId);
            if (folder != folders.end()) {
                entry.shownParent = folder->second->getEntityId();
                // The folder may already stand in the output, but the entry there shares the same
                // object, so children added now appear in it as well. This works because the JSON
                // is written only after this function has returned.
                folder->second->addChild(*ecu);
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// Gives one of three answers. Without any query the whole table is streamed; with a column key the
// filtered rows come as a tree with folders and packages; with other names only, such as
// validFrom, they come as a flat list without either.
Response Browser::getFilteredCertificates(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    repository::FilterParameters parameters;
    for (const auto& [name, values] : request.queryParameters) {
        // Only the first value of a repeated name counts: status=a&status=b filters by a. The two
        // date names are also read separately below, with all their values.
        if (!values.empty()) parameters.emplace(name, values.front());
    }
    // The presence of the key decides, not its value, so even an empty column filter brings the
    // tree.
    const bool columnFilter =
        std::any_of(columnKeys().begin(), columnKeys().end(),
                    [&](std::string_view key) { return parameters.count(std::string(key)); });
    // Keeps "not given" apart from a list of values: an absent date name becomes nullopt and not
    // an empty vector.
    auto dates = [&](std::string_view name) -> std::optional<std::vector<std::string>> {
        auto values = request.queryValues(name);
        if (values.empty()) return std::nullopt;
        return values;
    };
    // Looks at the request itself and not at the recognised names, so a query with just an unknown
    // name takes the filtered path below.
    if (request.queryParameters.empty()) return wholeTable(store_, withStatusLabels());
    auto rows = store_.listing.getFilteredCertificates(parameters, dates("validFrom"), dates("validTo"));
    // Has to come before the folders are built, so that the rows added here pass through
    // addEcuFoldersTo like the stored ones.
    rows = store_.listing.addDynamicPermissionsAsCertificates(rows);

    nlohmann::json answer = nlohmann::json::array();
    if (request.queryParameters.empty() || columnFilter) {
        for (const auto& entry : addEcuFoldersTo(rows)) {
            auto json = entry.certificate->toJson(entity::CertificatesView::Management, withStatusLabels());
            // Replaces the issuer's identifier by the folder's, which places the ECU certificate
            // below the folder instead of directly below its issuer.
            if (entry.shownParent) json["parentId"] = *entry.shownParent;
            answer.push_back(std::move(json));
        }
        // The user's ETM root replacement packages come last, each as its EHR certificate, the
        // package and its target root, filtered by colour only.
        std::vector<entity::CertificatePtr> packages;
        store_.etmRootReplacementPackages.addEtmRrpTo(packages, parameters);
        for (const auto& node : packages)
            answer.push_back(node->toJson(entity::CertificatesView::Management, withStatusLabels()));
    } else {
        for (const auto& row : rows)
            answer.push_back(row->toJson(entity::CertificatesView::Management, withStatusLabels()));
    }
    return jsonNoCache(answer);
}

Response Browser::getColumnFilterOptions(const Request& request) {
    const auto options = store_.listing.getColumnFilterOptions(request.queryParameter("columnName"));
    return jsonNoCache(nlohmann::json(std::vector<std::string>(options.begin(), options.end())));
}

// Takes any identifier that is not empty, while getCertificate also insists on the form that
// isCertificatePathId checks.
Response Browser::getCertificateForDetailPanel(const Request& request) {
    const std::string id = mandatoryId(request);
    resetTimerAndAddRequestMetaData(request);
    const auto certificate = store_.listing.getCertificateForDetailPanel(id);
    return jsonNoCache(certificate->toJson(entity::CertificatesView::Detail, withStatusLabels()));
}

Response Browser::exportInMultipleFormat(const Request& request) {
    const std::string id = mandatoryId(request);
    applyLocale(request);
    return jsonNoCache(store_.deletionAndExport.exportInMultipleFormat(id).toJson());
}

Response Browser::getCertificate(const Request& request) {
    const std::string id = mandatoryId(request);
    // This route has its parameter directly below /certificates/, where other routes have fixed
    // words. A single word without a dash is thus answered as not found before the store is asked.
    if (!isCertificatePathId(id)) throw common::control::NotFoundException();
    resetTimerAndAddRequestMetaData(request);
    return jsonNoCache(
        store_.listing.getCertificate(id)->toJson(entity::CertificatesView::Detail, withStatusLabels()));
}

// Collects the uploaded files first and imports them in one call, so the service sees the upload
// as a whole. An upload without a matching part still reaches the service, with an empty list.
Response Browser::importCertificates(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    std::vector<entity::FileUploadInfo> files;
    for (auto& part : common::boundary::readMultipartBody(request)) {
        // Parts under other field names are skipped without an error.
        if (part.name != UPLOAD_FIELD) continue;
        files.push_back(entity::FileUploadInfo{common::control::Bytes(part.body.begin(), part.body.end()),
                                               fileNameOf(part.header("Content-Disposition"))});
    }
    return jsonNoCache(arrayOf(store_.imports.importCertificates(files)));
}

// The body must be a JSON array of texts. All elements are checked before the service is called,
// so ["a", 5] throws and "a" is not deleted either. An empty array is passed on as an empty list.
Response Browser::removeCertificates(const Request& request) {
    if (hasNoBody(request)) throw BodyConstraintException("ids: must not be null");
    resetTimerAndAddRequestMetaData(request);
    const auto json = common::boundary::readJson(request);
    if (!json->is_array()) throw common::control::JsonMappingException("the body is not a JSON array");
    std::vector<std::string> ids;
    for (const auto& element : *json) {
        if (!element.is_string()) throw common::control::JsonMappingException("an identifier is no text");
        ids.push_back(element.get<std::string>());
    }
    return jsonNoCache(arrayOf(store_.deletionAndExport.deleteCertificatesAdditionalLogging(ids)));
}

namespace {

// Like certificateTypeOf, treats an absent and an unknown name alike.
entity::TestingUseCaseType useCaseOf(const std::optional<std::string>& name) {
    const auto useCase = name ? entity::testingUseCaseTypeFromName(*name) : std::nullopt;
    if (!useCase) throw std::invalid_argument("Illegal Argument.");
    return *useCase;
}

// Writes the rows in the same Management view as the table, but without folders or replaced
// parents. No rows give an empty array.
nlohmann::json certificatesJson(const std::vector<MervaneCertificatePtr>& rows,
                                const entity::CertificateJsonOptions& options) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& row : rows) array.push_back(row->toJson(entity::CertificatesView::Management, options));
    return array;
}

}  // namespace

Response Browser::getActiveForTestingCertificates(const Request&) {
    return jsonNoCache(marks_.getActiveForTestingCertificates().toJson());
}

Response Browser::getActiveForTestingEnhanced(const Request&) {
    return jsonNoCache(certificatesJson(marks_.getActiveForTestingEnhanced(), withStatusLabels()));
}

Response Browser::getActiveForTestingBasedOnUseCase(const Request& request) {
    return jsonNoCache(
        marks_.getActiveForTestingBasedOnUseCase(certificateTypeOf(request.pathParameter("type"))).toJson());
}

// Starts from the certificates that the service offers for the type and then drops those the
// search does not accept, keeping the order of the rest. Which fields the search looks at depends
// on the type, since the predicate is chosen by it. An absent or empty q narrows nothing.
Response Browser::getActiveForTestingOptions(const Request& request) {
    const CertificateType type = certificateTypeOf(request.pathParameter("type"));
    auto candidates = marks_.getActiveForTestingOptions(type);
    const auto search = request.queryParameter("q");
    if (search && !search->empty()) {
        const auto accepts = repository::Filter::getFilterPredicatedBasedOnType(type, *search);
        std::erase_if(candidates, [&](const MervaneCertificatePtr& row) { return !accepts(*row); });
    }
    return jsonNoCache(certificatesJson(candidates, withStatusLabels()));
}

Response Browser::isActiveUserManualTesting(const Request&) {
    return jsonNoCache(store_.diagnosticSelection.isActiveUserManualTesting());
}

Response Browser::setActiveForTesting(const Request& request) {
    const std::string id = mandatoryId(request);
    resetTimerAndAddRequestMetaData(request);
    marks_.setActiveForTesting(id);
    return withNoCache(HttpResponse::empty(200));
}

Response Browser::setActiveForTestingForUseCase(const Request& request) {
    const std::string id = mandatoryId(request);
    resetTimerAndAddRequestMetaData(request);
    // The use case is converted while the arguments are evaluated, so an unknown one throws before
    // any mark is set.
    marks_.setActiveForTesting(id, useCaseOf(request.pathParameter("useCase")));
    return withNoCache(HttpResponse::empty(200));
}

Response Browser::unsetActiveForTesting(const Request& request) {
    const std::string id = mandatoryId(request);
    resetTimerAndAddRequestMetaData(request);
    marks_.unsetActiveForTesting(id);
    return withNoCache(HttpResponse::empty(200));
}

Response Browser::unsetActiveForTestingForUseCase(const Request& request) {
    const std::string id = mandatoryId(request);
    resetTimerAndAddRequestMetaData(request);
    // As when setting a mark, an unknown use case throws before the service is called and leaves
    // the marks as they are.
    marks_.unsetActiveForTesting(id, useCaseOf(request.pathParameter("useCase")));
    return withNoCache(HttpResponse::empty(200));
}

Response Browser::updateActiveForTesting(const Request& request) {
    const std::string id = mandatoryId(request);
    resetTimerAndAddRequestMetaData(request);
    marks_.updateActiveForTesting(id);
    return withNoCache(HttpResponse::empty(200));
}

// A GET that runs the check anew on each request; this is why its route is registered with
// changesState.
Response Browser::checkSystemIntegrityReport(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    const auto& result = store_.deletionAndExport.checkSystemIntegrity();
    // Count and errors in one locked read: a concurrent check may be updating the result.
    return jsonNoCache(control::importing::SystemIntegrityCheckResultWithoutReport(result).toJson());
}

Response Browser::checkSystemIntegrityLogExistance(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    return jsonNoCache(store_.deletionAndExport.isSystemIntegrityLogExistent());
}

Response Browser::isUpdateSessionActive(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    return jsonNoCache(updates_.isUpdateSessionActive());
}

// Answers 204, and the route table documents the same status; the two have to be changed together.
Response Browser::cancelUpdateSession(const Request&) {
    updates_.cancelUpdateSession();
    return HttpResponse::empty(204);
}

// Answers the signature as plain text, not as a JSON string, and does not add the no-cache headers
// that the JSON answers get.
Response Browser::signPayloadText(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    return HttpResponse::text(200, store_.signing.signPayload(common::boundary::readTextBody(request)));
}

Response Browser::getZkNoMapping(const Request& request) {
    applyLocale(request);
    auto answer =
        jsonNoCache(arrayOf(store_.zkNoMapping.getZkNoMapping(request.queryParameter("identifier"))));
    const std::string accept = request.header("Accept").value_or("");
    // Only the label of the answer changes; the body stays the same JSON. An Accept of
    // application/asc alone gets that type, while one that also names application/json, or a
    // missing header, keeps the JSON type.
    if (accept.find("application/asc") != std::string::npos &&
        accept.find("application/json") == std::string::npos)
        answer.setHeader("Content-Type", "application/asc");
    return answer;
}

void Browser::registerBrowserRoutes(common::boundary::Router& router) {
    // One row of the route table. The rows are filled by position, so a row that sets changesState
    // must also spell out maxBodyBytes, as the integrity check does with the default value. The
    // upload route replaces that default with the limit from the settings.
    struct Route {
        std::string_view method;
        std::string_view path;
        Response (Browser::*operation)(const Request&);
        RouteDocumentation documentation;
        std::size_t maxBodyBytes = RouteOptions::DEFAULT_MAX_BODY_BYTES;
        bool changesState = false;
    };
    const auto parameter = [](std::string_view name) {
        return ApiParameter{std::string(name), false,
                            parameter_forms::query(name, parameter_forms::BackendKeys::BASE64_OR_ZK_NUMBER)};
    };
    std::vector<ApiParameter> filterParameters;
    // Taken from columnKeys(), so the documented filters cannot drift from the names that bring
    // the folder tree. The two dates are added by hand because that list does not hold them.
    for (auto key : columnKeys()) filterParameters.push_back(parameter(key));
    filterParameters.push_back(parameter("validFrom"));
    filterParameters.push_back(parameter("validTo"));
    const std::vector<std::string> jsonTypes{"application/json"};
    const std::vector<Route> routes{
        {"GET",
         "/certificates/filter",
         &Browser::getFilteredCertificates,
         {.summary = "The certificate table (ECU folders unless only dates or other parameters filter)",
          .queryParameters = filterParameters,
          .headers = LOCALE_HEADERS}},
        {"GET",
         "/certificates/filter/options",
         &Browser::getColumnFilterOptions,
         {.summary = "The values offered for a column of the table",
          // An absent column is an invalid one.
          .queryParameters = {{"columnName", true, parameter("columnName").shape}},
          .headers = {{"X-Correlation-ID"}}}},
        {"GET",
         "/certificates/details/{id}",
         &Browser::getCertificateForDetailPanel,
         {.summary = "One certificate for the detail panel", .headers = LOCALE_HEADERS}},
        {"GET",
         "/certificates/export/{id}",
         &Browser::exportInMultipleFormat,
         {.summary = "One certificate in its text forms", .headers = LOCALE_HEADERS}},
        {"GET",
         "/certificates/{id}",
         &Browser::getCertificate,
         {.summary = "One certificate by its identifier (word characters with at least one \"-\")",
          .headers = LOCALE_HEADERS}},
        {"POST",
         "/certificates/import/files",
         &Browser::importCertificates,
         {.summary = "Imports uploaded certificate and PKCS#12 files (form field \"files\")",
          .headers = LOCALE_HEADERS,
          .requestMediaTypes = {"multipart/form-data"}},
         settings_.maxUploadBytes},
        {"POST",
         "/certificates/remove",
         &Browser::removeCertificates,
         {.summary = "Deletes the certificates whose identifiers the body lists",
          .headers = LOCALE_HEADERS,
          .requestMediaTypes = jsonTypes}},
        {"GET",
         "/certificates/activeForTesting",
         &Browser::getActiveForTestingCertificates,
         {.summary = "The identifiers of the marked certificates under each of the ten keys"}},
        {"GET",
         "/certificates/activeForTesting/enhanced",
         &Browser::getActiveForTestingEnhanced,
         {.summary = "The marked enhanced-rights certificates"}},
        {"GET",
         "/certificates/activeForTesting/usecases/{type}",
         &Browser::getActiveForTestingBasedOnUseCase,
         {.summary = "The marked certificates of the type for the use cases G, VSM and RP"}},
        {"GET",
         "/certificates/activeForTesting/options/{type}",
         &Browser::getActiveForTestingOptions,
         {.summary = "The certificates that may be marked for the type, narrowed by the search text",
          .queryParameters = {parameter("q")}}},
        {"GET",
         "/certificates/activeForTesting/enabled",
         &Browser::isActiveUserManualTesting,
         {.summary = "Whether the user selects certificates manually"}},
        {"PUT",
         "/certificates/activeForTesting/activate/{id}",
         &Browser::setActiveForTesting,
         {.summary = "Marks the certificate for testing", .headers = LOCALE_HEADERS, .answerMediaTypes = {}}},
        {"PUT",
         "/certificates/activeForTesting/activate/{id}/{useCase}",
         &Browser::setActiveForTestingForUseCase,
         {.summary = "Marks the ECU certificate for testing in the use case (G, VSM or RP)",
          .headers = LOCALE_HEADERS}},
        {"PUT",
         "/certificates/activeForTesting/deactivate/{id}",
         &Browser::unsetActiveForTesting,
         {.summary = "Clears the certificate's mark", .headers = LOCALE_HEADERS}},
        {"PUT",
         "/certificates/activeForTesting/deactivate/{id}/{useCase}",
         &Browser::unsetActiveForTestingForUseCase,
         {.summary = "Clears the ECU certificate's mark for the use case", .headers = LOCALE_HEADERS}},
        {"PUT",
         "/certificates/activeForTesting/{id}",
         &Browser::updateActiveForTesting,
         {.summary = "Inverts the certificate's mark", .headers = LOCALE_HEADERS}},
        {"GET",
         "/certificates/checkSystemIntegrityReport",
         &Browser::checkSystemIntegrityReport,
         {.summary = "Runs the integrity check of the store and answers its summary",
          .headers = LOCALE_HEADERS},
         RouteOptions::DEFAULT_MAX_BODY_BYTES,
         true},
        {"GET",
         "/certificates/checkSystemIntegrityLogExistance",
         &Browser::checkSystemIntegrityLogExistance,
         {.summary = "Whether an integrity report exists", .headers = LOCALE_HEADERS}},
        {"GET",
         "/certificates/update/active",
         &Browser::isUpdateSessionActive,
         {.summary = "Whether a certificate update runs", .headers = CLIENT_HEADERS}},
        {"POST",
         "/certificates/update/cancel",
         &Browser::cancelUpdateSession,
         {.summary = "Cancels the running certificate update", .successStatus = 204}},
        {"POST",
         "/signpayload",
         &Browser::signPayloadText,
         {.summary = "Signs the text with the workstation's communication key (Base64 signature)",
          .headers = CLIENT_HEADERS,
          .requestMediaTypes = {"text/plain"},
          .answerMediaTypes = {"text/plain"}}},
        {"GET",
         "/certificates/zknumbermapping",
         &Browser::getZkNoMapping,
         {.summary = "ZK numbers and key identifiers of the backends",
          .queryParameters = {parameter("identifier")},
          .headers = CLIENT_HEADERS,
          .answerMediaTypes = {"application/json", "application/asc"}}},
    };
    for (const auto& route : routes) {
        RouteOptions options;
        options.maxBodyBytes = route.maxBodyBytes;
        options.changesState = route.changesState;
        options.documentation = route.documentation;
        // Derives the documented path parameters from the path itself. In /certificates/{id} the
        // brace opens at 14 and closes at 17, so substr(15, 2) gives "id"; the search then goes on
        // from 15 and finds no other. A path with {id} and {useCase} yields both, in that order.
        for (std::size_t open = route.path.find('{'); open != std::string_view::npos;
             open = route.path.find('{', open + 1)) {
            const std::string name(route.path.substr(open + 1, route.path.find('}', open) - open - 1));
            options.documentation.pathParameters.push_back({name, true, parameter_forms::path(name)});
        }
        // Runs when the router asks for it, so the ZK number pattern is read then and not at
        // registration. The operation is copied because the route table ends with this function.
        options.completeDocumentation = [this, operation = route.operation](RouteDocumentation& doc) {
            describe(doc, browserFacts(operation), zkNumberPattern());
        };
        options.documentation.tag = std::string(TAG);
        // The handler keeps a pointer to this resource, so the resource must outlive the router's
        // use of the route. The options are moved last, after their documentation is filled in.
        router.add(
            route.method, route.path,
            [this, operation = route.operation](const Request& request) {
                return (this->*operation)(request);
            },
            std::move(options));
    }
}

}  // namespace mervane::certificates::boundary
