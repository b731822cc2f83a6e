#pragma once

// Test double of the central PKI backend (and of the separate ETM backend, whose one resource it
// serves on the same port): HTTPS on 127.0.0.1 with the test TLS certificate, every resource the
// PKI client uses, JSON records as the client reads and writes them, and a small in-memory model
// that a test seeds. It issues real certificates (TestPki) from the CSRs it receives.
//
//   TestTls tls;
//   PkiBackendDouble backend(tls);                       // free port; TestPki made at start
//   backend.addPermission("ALICE", seed::permission(role::DIAGNOSTIC, backend.pki().backend()));
//   backend.setTokenCheck([](const std::string& token) -> std::optional<std::string> {
//       return token == "good" ? std::optional<std::string>("ALICE") : std::nullopt; });
//   ... the server under test calls backend.baseUrl() + "/api/gateway/v1/ops/certificates" ...
//   auto issued = backend.issued();                      // what was issued, with the CSRs
//   backend.http().script({"POST", paths::certificates}, script::invalidToken());
//   auto seen = backend.http().requestsTo(paths::certificates);
//
// Resources (paths under the base URL; the ETM one under the ETM base URL, here the same):
//   GET  permissions, identifiers (?caId), chain (?ski), link certificates (?sourceCa, ?targetCa),
//        non-VSM identifiers (?caId), the RRP catalogue;
//   POST certificates, time, SecOC-IS, enhanced rights (JSON arrays of requests), version-4
//        SecOC-IS "/<generation>", non-VSM and VSM ECU certificates, RRP details "/<id>", ETM ECU.
//
// Every resource wants "Authorization: Bearer <token>" that the token check accepts (by default
// any non-empty token, for the default user); otherwise 401 with "Invalid token". Errors answer
// the backend's error object {"message", "code", "statusCode", "correlationId"} and the header
// "x-velmora-correlation-id". Request bodies are read strictly: a member the record does not
// have, or a missing mandatory member, answers 400, so a client that writes a wrong record is
// caught. CSRs must verify under their own key; an enrollment id must be one of the user's
// permissions (403 otherwise, unless checkEnrollments is off).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/doubles/http_double.hpp"
#include "testing/doubles/test_pki.hpp"

namespace mervane::testing::doubles {

namespace paths {
inline constexpr std::string_view permissions = "/api/gateway/v2/ops/permissions";
inline constexpr std::string_view identifiers = "/api/gateway/v2/ops/cas/identifiers";
inline constexpr std::string_view chain = "/api/gateway/v1/ops/cas";
inline constexpr std::string_view certificates = "/api/gateway/v1/ops/certificates";
inline constexpr std::string_view timeCertificates = "/api/gateway/v1/ops/certificates/time";
inline constexpr std::string_view secocisCertificates = "/api/gateway/v1/ops/certificates/secocis";
inline constexpr std::string_view secocisCertificatesV4 = "/api/gateway/v4/ops/certificates/secocis";
inline constexpr std::string_view enhancedRights = "/api/gateway/v1/ops/certificates/enhrights";
inline constexpr std::string_view linkCertificates = "/api/gateway/v2/ops/linkcas";
inline constexpr std::string_view vsmCertificates = "/api/gateway/v1/ops/certificates/vsmecus";
inline constexpr std::string_view nonVsmIdentifiers = "/api/gateway/v1/ops/certificates/ecus/identifiers";
inline constexpr std::string_view nonVsmCertificates = "/api/gateway/v1/ops/certificates/ecus";
inline constexpr std::string_view rootReplacementPackages = "/api/gateway/v1/ops/etm/RRP";
inline constexpr std::string_view etmEcuCertificate = "/api/etm/ra/v1/users/ext/cert";
}  // namespace paths

// The records of the permissions answer; absent members are left out of the JSON.
struct EnhancedRightsPermissionSeed {
    std::optional<std::string> enrollmentId;
    std::optional<std::vector<std::string>> targetECU;
    std::optional<std::vector<std::string>> targetVIN;
    std::optional<std::vector<std::string>> sid;  // service ids
    std::optional<std::string> renewal;
    std::optional<std::string> lifeTime;
    std::optional<std::vector<std::string>> specifiedByCSR;
    std::optional<std::string> targetECUPubKey;
};

struct PermissionSeed {
    std::optional<std::string> enrollmentId;
    std::optional<std::vector<std::string>> validCAs;  // key identifiers, lower-case hex
    std::optional<std::vector<std::string>> targetECU;
    std::optional<std::vector<std::string>> targetVIN;
    std::optional<std::string> renewal;
    std::optional<std::string> pkiRole;   // "3", or "0x03"
    std::optional<std::string> userRole;  // "0x05"
    std::optional<std::string> requester;
    std::optional<std::string> assignee;
    std::optional<std::string> assigner;
    std::optional<std::int64_t> validity;  // milliseconds since 1970
    std::optional<std::string> lifetime;
    std::optional<std::string> review;
    std::optional<std::vector<std::string>> uniqueECUID;
    std::optional<std::string> specialECU;
    std::optional<std::vector<EnhancedRightsPermissionSeed>> services;
    std::optional<std::vector<std::string>> specifiedByCSR;
    nlohmann::json extraMembers = nlohmann::json::object();  // members the client must ignore
};

nlohmann::json toJson(const PermissionSeed& permission);
nlohmann::json toJson(const EnhancedRightsPermissionSeed& permission);

namespace seed {
// A permission for certificates of that role under the backend CA, with a fresh enrollment id.
PermissionSeed permission(std::uint8_t pkiRole, const CaCertificate& backend, std::string userRole = "0x05");
// An enhanced-rights permission with a fresh enrollment id.
EnhancedRightsPermissionSeed enhancedRights(std::vector<std::string> serviceIds,
                                            std::vector<std::string> targetEcus = {},
                                            std::vector<std::string> targetVins = {});
}  // namespace seed

// One element of the identifiers answer.
struct IdentifierEntry {
    std::string ski;
    std::string aki;
    std::optional<std::string> zkNo;
    std::optional<std::string> ecuPackageTs;
    std::string type;  // "ROOT_CA" or "SUB_CA"
    std::string state = "active";
    std::optional<std::string> linkCertTs;
    std::vector<Bytes> chain;  // the CA and its issuers up to the root, for the chain resource
};

struct EcuCertificateEntry {
    std::string caSki;  // the backend CA above it
    Bytes der;
    std::string ski;
    std::string cn;  // common name without "CN="
    std::vector<std::string> uniqueIds;
    std::optional<std::string> vin;  // VSM certificates: the vehicle
    bool vsm = false;
};

struct LinkEntry {
    std::string sourceSki;
    std::string targetSki;
    Bytes der;
};

struct RootReplacementPackageEntry {
    nlohmann::json catalogue;  // one CertificateETMRootReplacementPackageResult
    nlohmann::json details;    // one RootReplacementPackageDetailsResult
    std::string signingBackendSki;
};

// A certificate the backend issued, with what it was asked.
struct IssuedEntry {
    std::string user;
    std::string resource;  // the path it was asked at
    std::optional<std::string> enrollmentId;
    std::string caIdentifier;
    Bytes request;  // the CSR's DER (empty for the version-4 SecOC-IS resource)
    Bytes certificate;
    bool attribute = false;
};

struct PkiModel {
    std::string defaultUser = "TESTUSER";
    bool checkEnrollments = true;
    // Service ids (hex) of the SecOC-IS certificates the backend issues (version 4, and the
    // earlier resource for CSRs that name no services).
    std::vector<std::string> secocServices = {"31"};
    std::map<std::string, std::vector<PermissionSeed>> permissions;  // by user name, upper case
    std::vector<IdentifierEntry> identifiers;                        // root, backends, ETM CA
    std::vector<EcuCertificateEntry> ecuCertificates;
    std::vector<LinkEntry> linkCertificates;
    std::vector<RootReplacementPackageEntry> rootReplacementPackages;
    std::vector<IssuedEntry> issued;
};

class PkiBackendDouble {
public:
    struct Options {
        std::uint16_t port = 0;  // 0: a free port; 8999 for the local-test profile
        TestPki::Options pki;
    };
    // Accepted token to user name; absent refuses the token.
    using TokenCheck = std::function<std::optional<std::string>(const std::string& token)>;

    explicit PkiBackendDouble(const TestTls& tls);
    PkiBackendDouble(const TestTls& tls, Options options);
    ~PkiBackendDouble();

    HttpDouble& http() { return *http_; }
    std::string baseUrl() const { return http_->baseUrl(); }
    const TestPki& pki() const { return pki_; }

    void setTokenCheck(TokenCheck check);

    // Runs `change` on the model under its lock.
    void withModel(const std::function<void(PkiModel&)>& change);
    void addPermission(const std::string& user, PermissionSeed permission);
    std::vector<IssuedEntry> issued() const;

    // Seeding helpers that make real certificates under a backend CA.
    EcuCertificateEntry addEcuCertificate(const CaCertificate& backend, const std::string& commonName,
                                          std::vector<std::string> uniqueIds,
                                          std::optional<std::string> vin = {}, bool vsm = false);
    // A link certificate from one CA's key to another CA.
    LinkEntry addLinkCertificate(const CaCertificate& from, const CaCertificate& to);
    // A complete, valid ETM root replacement package signed for the backend CA.
    RootReplacementPackageEntry addRootReplacementPackage(const CaCertificate& signingBackend, std::string id,
                                                          bool active = true);

    // The answer the backend would give, without the network (the Dravik route).
    HttpResponse handle(const HttpRequest& request);

private:
    // A user's permissions by enrollment id, and the enrollment ids of their services.
    struct Enrollments {
        std::multimap<std::string, const PermissionSeed*> permissions;
        std::set<std::string> services;
    };

    HttpResponse route(const HttpRequest& request, const std::string& user);
    // Under the lock: the user's enrollments as the model holds them now. Each certificate
    // request looks its enrollment id up there; reading every permission of a user with a
    // thousand of them for each request made the double's own time grow with their square.
    const Enrollments& enrollmentsOf(const std::string& user);

    TestPki pki_;
    mutable std::mutex mutex_;
    PkiModel model_;
    // Built on first use after a change of the model (one that withModel may have made too).
    std::map<std::string, Enrollments> enrollments_;
    bool enrollmentsStale_ = true;
    TokenCheck tokenCheck_;
    std::unique_ptr<HttpDouble> http_;
};

// The backend's error answer.
HttpResponse pkiError(int status, const std::string& message, const std::string& code = "ERROR");

}  // namespace mervane::testing::doubles
