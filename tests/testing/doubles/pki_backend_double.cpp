/*
 * Plays the certificate backend over HTTPS from a model in memory, with CAs that really sign what
 * they issue. handle() turns the bearer token into a user name and passes the request to route(),
 * which picks the resource by method and path; bad input is thrown as a Refusal and becomes a JSON
 * error in handle(). Tests and requests share the model, the token check and an index of
 * enrollment ids, all under mutex_. That index points into the model's permissions, so changing
 * them has to mark it stale. Certificates are signed before the lock is taken and are entered as
 * issued once the whole request has succeeded.
 */
#include "testing/doubles/pki_backend_double.hpp"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <stdexcept>

#include "common/control/base64.hpp"
#include "crypto/asn1.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/x509_certificate.hpp"

namespace mervane::testing::doubles {

namespace base64 = common::control::base64;
using nlohmann::json;
namespace asn1 = mervane::crypto::asn1;

namespace {

// A request the backend refuses; becomes the error answer.
struct Refusal : std::runtime_error {
    // handle() catches just this type, so the helpers below turn the exceptions of parsers and
    // decoders into it. The message, status and code go into the error answer as they are.
    Refusal(int status, const std::string& message, std::string code = "BAD_REQUEST")
        : std::runtime_error(message), status(status), code(std::move(code)) {}
    int status;
    std::string code;
};

// Builds a random UUID of version 4. The two masks set the version and variant bits: a byte 6 of
// 0xAB becomes 0x4B, a byte 8 of 0xFF becomes 0xBF. The 32 hex digits are then cut at 8, 12, 16
// and 20.
std::string randomId() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    const std::string hex = lowerHex(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20);
}

// User names are stored and looked up in upper case, so "alice" and "ALICE" share one list of
// permissions. Code that fills the permissions through withModel() has to use upper-case keys. The
// cast to unsigned char is needed because toupper() is undefined for negative values.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Key identifiers compare as bytes, whatever their case and separators.
bool sameKeyId(std::string_view a, std::string_view b) {
    try {
        return fromHex(a) == fromHex(b);
    } catch (const std::invalid_argument&) {
        // Text that is not hex equals nothing, not even itself, so a malformed id in a request
        // finds no entry instead of raising an error.
        return false;
    }
}

// Milliseconds since the Unix epoch, the unit of "validity" in permissions and of the timestamps
// in the package catalogue.
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json parseBody(const HttpRequest& request) {
    // With the third argument false the parser reports bad text, an empty body included, as a
    // discarded value instead of throwing.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) throw Refusal(400, "Malformed JSON request body");
    return body;
}

// The members a request record may have; a missing required one or any other one is refused.
void checkMembers(const json& object, const std::set<std::string>& allowed,
                  const std::set<std::string>& required, std::string_view record) {
    // Has to come first, since the member checks below make sense for an object alone.
    if (!object.is_object()) throw Refusal(400, std::string(record) + " must be a JSON object");
    for (const auto& [name, value] : object.items()) {
        if (!allowed.count(name))
            throw Refusal(400, "Unrecognized field \"" + name + "\" in " + std::string(record));
    }
    for (const auto& name : required) {
        // A member that is null counts as missing. contains() must be asked first, because
        // operator[] with an absent key is undefined on a const object.
        if (!object.contains(name) || object[name].is_null())
            throw Refusal(400, "Missing field \"" + name + "\" in " + std::string(record));
    }
}

// Absent and null both give nullopt. Another type, such as a number, is refused here with 400;
// otherwise get() would throw an exception that handle() does not catch.
std::optional<std::string> optionalText(const json& object, const std::string& name) {
    if (!object.contains(name) || object[name].is_null()) return std::nullopt;
    if (!object[name].is_string()) throw Refusal(400, "Field \"" + name + "\" must be a string");
    return object[name].get<std::string>();
}

// The required form of optionalText(). An empty string counts as present and is returned.
std::string text(const json& object, const std::string& name) {
    auto value = optionalText(object, name);
    if (!value) throw Refusal(400, "Missing field \"" + name + "\"");
    return *value;
}

Bytes derOf(const std::string& value, std::string_view what) {
    try {
        return decodeDerText(value);
    } catch (const std::exception&) {
        throw Refusal(400, "Field " + std::string(what) + " is neither Base64 nor PEM");
    }
}

std::shared_ptr<mervane::crypto::X509Certificate> certificateOf(const std::string& value,
                                                                std::string_view what) {
    try {
        return mervane::crypto::X509Certificate::fromDer(derOf(value, what));
    } catch (const Refusal&) {
        // derOf() runs inside the try and throws a Refusal with its own message. As Refusal is
        // also a std::exception, the handler below would replace that message if this one did not
        // come first.
        throw;
    } catch (const std::exception&) {
        throw Refusal(400, "Field " + std::string(what) + " is not a certificate");
    }
}

// Prefers the subject key identifier extension, whose value is an OCTET STRING inside the
// extension's own one, and computes the identifier from the public key when the extension is
// absent.
Bytes keyIdentifierOfCertificate(const mervane::crypto::X509Certificate& certificate) {
    if (const auto* e = certificate.findExtension("2.5.29.14"))
        return asn1::decode(e->valueBytes()).asOctetString();
    return keyIdentifierOf(certificate.getSubjectPublicKeyBits().bytes);
}

// Returns the key identifier of the issuing CA, or no bytes if the certificate does not name one.
Bytes authorityKeyIdentifierOf(const mervane::crypto::X509Certificate& certificate) {
    const auto* e = certificate.findExtension("2.5.29.35");
    if (!e) return {};
    const asn1::Element value = asn1::decode(e->valueBytes());
    for (const auto& part : value.children())
        if (part.isContext(0)) return Bytes(part.content().begin(), part.content().end());
    return {};
}

// Reads a private extension that holds a set of texts. Without the extension the list is empty,
// and the SecOC code in route() then leaves the matching extension out of the new certificate.
std::vector<std::string> setMembers(const mervane::crypto::X509Certificate& certificate, int arc) {
    std::vector<std::string> members;
    const auto* e = certificate.findExtension(privateOid(arc));
    if (!e) return members;
    const asn1::Element set = asn1::decode(e->valueBytes());
    for (const auto& member : set.children()) members.push_back(member.asString());
    return members;
}

SigningRequest requestOf(const std::string& csrText) {
    SigningRequest request;
    try {
        request = readSigningRequest(decodeDerText(csrText));
    } catch (const std::exception& e) {
        // Undecodable text and a malformed request end in the same code, INVALID_CSR.
        throw Refusal(400, std::string("Invalid CSR: ") + e.what(), "INVALID_CSR");
    }
    // The signature shows that the sender holds the private key, so no certificate is issued for a
    // public key that was merely copied.
    if (!request.signatureValid) throw Refusal(400, "CSR signature does not verify", "INVALID_CSR");
    return request;
}

template <class T>
void putIf(json& object, const char* name, const std::optional<T>& value) {
    // An absent value leaves no member at all, which is different from a member that is null.
    if (value) object[name] = *value;
}

json certificateAnswer(const char* member, const std::vector<Bytes>& certificates) {
    // Set to an array explicitly: a default-made json is null, and an empty result has to be "[]".
    // The entries keep the order of the certificates, so the client can match them to its requests
    // by position.
    json list = json::array();
    for (const auto& c : certificates) list.push_back({{member, base64::encode(c)}});
    return list;
}

}  // namespace

HttpResponse pkiError(int status, const std::string& message, const std::string& code) {
    const std::string correlationId = randomId();
    HttpResponse response = HttpResponse::json(
        status,
        json{{"message", message}, {"code", code}, {"statusCode", status}, {"correlationId", correlationId}}
            .dump());
    // The same id as in the body, so that a client may take it from either place.
    response.headers.emplace_back("x-velmora-correlation-id", correlationId);
    return response;
}

json toJson(const EnhancedRightsPermissionSeed& p) {
    json out = json::object();
    putIf(out, "enrollmentId", p.enrollmentId);
    putIf(out, "targetECU", p.targetECU);
    putIf(out, "targetVIN", p.targetVIN);
    putIf(out, "sid", p.sid);
    putIf(out, "renewal", p.renewal);
    // Spelled "lifeTime" here but "lifetime" in the permission below. Clients look members up by
    // exact name, so the two must not be unified.
    putIf(out, "lifeTime", p.lifeTime);
    putIf(out, "specifiedByCSR", p.specifiedByCSR);
    putIf(out, "targetECUPubKey", p.targetECUPubKey);
    return out;
}

json toJson(const PermissionSeed& p) {
    json out = json::object();
    putIf(out, "enrollmentId", p.enrollmentId);
    putIf(out, "validCAs", p.validCAs);
    putIf(out, "targetECU", p.targetECU);
    putIf(out, "targetVIN", p.targetVIN);
    putIf(out, "renewal", p.renewal);
    putIf(out, "pkiRole", p.pkiRole);
    putIf(out, "userRole", p.userRole);
    putIf(out, "requester", p.requester);
    putIf(out, "assignee", p.assignee);
    putIf(out, "assigner", p.assigner);
    putIf(out, "validity", p.validity);
    putIf(out, "lifetime", p.lifetime);
    putIf(out, "review", p.review);
    putIf(out, "uniqueECUID", p.uniqueECUID);
    putIf(out, "specialECU", p.specialECU);
    // An empty list is written as "services": [], while an absent one leaves the member out.
    if (p.services) {
        json services = json::array();
        for (const auto& s : *p.services) services.push_back(toJson(s));
        out["services"] = services;
    }
    putIf(out, "specifiedByCSR", p.specifiedByCSR);
    // Comes last so that a test can overwrite any member written above, for example with a value
    // of the wrong type. A null replaces the value but does not remove the member.
    for (const auto& [name, value] : p.extraMembers.items()) out[name] = value;
    return out;
}

namespace seed {

// Makes a permission that holds for one backend CA. The enrollment id is new on each call; a test
// reads it from the result to use it in a request.
PermissionSeed permission(std::uint8_t pkiRole, const CaCertificate& backend, std::string userRole) {
    PermissionSeed p;
    p.enrollmentId = randomId();
    p.validCAs = std::vector<std::string>{backend.ski()};
    p.pkiRole = std::to_string(pkiRole);
    p.userRole = std::move(userRole);
    p.renewal = "P30D";
    p.lifetime = "P365D";
    p.requester = "test-requester";
    p.assignee = "test-assignee";
    p.assigner = "test-assigner";
    // One year ahead: 365 days are 31,536,000,000 ms, which does not fit into 32 bits, hence the
    // LL.
    p.validity = nowMillis() + 365LL * 24 * 3600 * 1000;
    p.services = std::vector<EnhancedRightsPermissionSeed>{};
    return p;
}

// Meant as an entry of a permission's services. enrollmentsOf() collects its enrollment id, so a
// certificate request may name that id. Empty lists are sent as [], not left out.
EnhancedRightsPermissionSeed enhancedRights(std::vector<std::string> serviceIds,
                                            std::vector<std::string> targetEcus,
                                            std::vector<std::string> targetVins) {
    EnhancedRightsPermissionSeed p;
    p.enrollmentId = randomId();
    p.sid = std::move(serviceIds);
    p.targetECU = std::move(targetEcus);
    p.targetVIN = std::move(targetVins);
    p.renewal = "P30D";
    p.lifeTime = "P90D";
    return p;
}

}  // namespace seed

PkiBackendDouble::PkiBackendDouble(const TestTls& tls) : PkiBackendDouble(tls, Options{}) {}

// Fills the identifier list from the CAs of the test PKI, so lookups by key identifier and the CAs
// that sign agree from the start.
PkiBackendDouble::PkiBackendDouble(const TestTls& tls, Options options) : pki_(options.pki) {
    for (const auto* ca : pki_.allCas()) {
        IdentifierEntry entry;
        entry.ski = ca->ski();
        entry.aki = ca->aki();
        entry.type = ca->pkiRole == role::ROOT_CA ? "ROOT_CA" : "SUB_CA";
        if (ca->pkiRole != role::ROOT_CA) {
            // The number is made from the first six digits of the key identifier, so one starting
            // "a1b2c3d4" gives "ZKa1b2c3". Root CAs have neither this nor the next value and
            // answer null for both.
            entry.zkNo = "ZK" + ca->ski().substr(0, 6);
            entry.ecuPackageTs = "1";
        }
        entry.linkCertTs = "1";
        entry.chain.push_back(ca->der);
        // The chain runs from the CA to the root. Comparing addresses keeps the root from being
        // listed twice in its own chain; this works because allCas() gives pointers to the PKI's
        // own objects.
        if (ca != &pki_.root()) entry.chain.push_back(pki_.root().der);
        model_.identifiers.push_back(std::move(entry));
    }
    // Until a test sets its own check, a non-empty token stands for the model's default user. The
    // lambda locks mutex_ itself, so it must be called without the lock, as handle() does.
    tokenCheck_ = [this](const std::string& token) -> std::optional<std::string> {
        if (token.empty()) return std::nullopt;
        std::lock_guard lock(mutex_);
        return model_.defaultUser;
    };
    // Built last: from here on requests can reach handle(), which needs the model and the token
    // check in place.
    http_ = std::make_unique<HttpDouble>(HttpDouble::Options{"pki-backend", &tls, options.port, 4},
                                         [this](const HttpRequest& request) { return handle(request); });
}

// The request handler uses this object's members, so the server has to stop before they are
// destroyed.
PkiBackendDouble::~PkiBackendDouble() { http_->stop(); }

// Holds for requests that arrive afterwards; one already in handle() works with the copy it took.
void PkiBackendDouble::setTokenCheck(TokenCheck check) {
    std::lock_guard lock(mutex_);
    tokenCheck_ = std::move(check);
}

// The callback runs with mutex_ held. It should change the model through its argument and not call
// members that take the lock themselves.
void PkiBackendDouble::withModel(const std::function<void(PkiModel&)>& change) {
    std::lock_guard lock(mutex_);
    // Set before the callback runs, so the index is rebuilt even if the callback throws halfway
    // through its changes.
    enrollmentsStale_ = true;
    change(model_);
}

void PkiBackendDouble::addPermission(const std::string& user, PermissionSeed permission) {
    std::lock_guard lock(mutex_);
    // The push_back() below may move the user's permissions in memory, which would leave the index
    // with dangling pointers. Marking it stale has it dropped before its next use.
    enrollmentsStale_ = true;
    model_.permissions[upper(user)].push_back(std::move(permission));
}

// Looks up, or builds on first use, the index of one user's enrollment ids. The caller must hold
// mutex_ for the call and for as long as it uses the result, because the index points into the
// model. The name must already be in upper case.
const PkiBackendDouble::Enrollments& PkiBackendDouble::enrollmentsOf(const std::string& user) {
    if (enrollmentsStale_) {
        // One flag covers all users, so a change for one of them drops the index of everybody;
        // each is rebuilt when next asked for.
        enrollments_.clear();
        enrollmentsStale_ = false;
    }
    const auto known = enrollments_.find(user);
    if (known != enrollments_.end()) return known->second;
    Enrollments& enrollments = enrollments_[user];
    for (const auto& p : model_.permissions[user]) {
        // Keeps the address of the permission, since its CAs still have to be compared for each
        // request. For services the id alone is enough.
        if (p.enrollmentId) enrollments.permissions.emplace(*p.enrollmentId, &p);
        if (p.services)
            for (const auto& s : *p.services)
                if (s.enrollmentId) enrollments.services.insert(*s.enrollmentId);
    }
    return enrollments;
}

// Returns a copy, so a test can go through it while further requests are being served.
std::vector<IssuedEntry> PkiBackendDouble::issued() const {
    std::lock_guard lock(mutex_);
    return model_.issued;
}

// Makes an ECU certificate under the given CA and enters it in the model, where the ECU resources
// find it. The private key is dropped at the end, so such a certificate can serve as a target but
// cannot sign a CSR later.
EcuCertificateEntry PkiBackendDouble::addEcuCertificate(const CaCertificate& backend,
                                                        const std::string& commonName,
                                                        std::vector<std::string> uniqueIds,
                                                        std::optional<std::string> vin, bool vsm) {
    const KeyPair32 key = newKeyPair();
    der::CertificateFields fields;
    fields.issuerName = der::nameDer(backend.subject);
    fields.subjectName = der::nameDer("CN=" + commonName);
    fields.subjectPublicKeyInfo = der::subjectPublicKeyInfo(key.publicKey, false);
    // Certificate times have whole seconds, so the fraction is cut off. The start lies a day back,
    // which makes the certificate valid at once even if clocks differ a little.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    fields.notBefore = now - std::chrono::hours(24);
    fields.notAfter = now + std::chrono::hours(24 * pki_.issuedValidityDays());
    // Used for the extension as well as for the entry's ski, so a lookup by ski finds the
    // certificate that carries the same identifier.
    const Bytes keyId = keyIdentifierOf(key.publicKey);
    fields.extensions = {der::subjectKeyIdentifier(keyId),
                         der::authorityKeyIdentifier(backend.keyIdentifier),
                         der::keyUsage(false),
                         der::octetExtension(privateOid(101), Bytes{role::ECU}),
                         der::octetExtension(privateOid(107), Bytes{1}),
                         der::utf8SetExtension(privateOid(108), uniqueIds),
                         der::octetExtension(privateOid(109), Bytes{static_cast<std::uint8_t>(vsm ? 1 : 0)})};
    // The ids are moved only now, after the extension above has used them; moved earlier, the
    // certificate would carry an empty set.
    EcuCertificateEntry entry{backend.ski(),
                              der::signCertificate(fields, backend.secret),
                              lowerHex(keyId),
                              commonName,
                              std::move(uniqueIds),
                              std::move(vin),
                              vsm};
    std::lock_guard lock(mutex_);
    model_.ecuCertificates.push_back(entry);
    return entry;
}

// The direction counts: "from" is what the sourceCa query compares and "to" what targetCa
// compares.
LinkEntry PkiBackendDouble::addLinkCertificate(const CaCertificate& from, const CaCertificate& to) {
    LinkEntry entry{from.ski(), to.ski(), pki_.issueLink(from, to)};
    std::lock_guard lock(mutex_);
    model_.linkCertificates.push_back(entry);
    return entry;
}

RootReplacementPackageEntry PkiBackendDouble::addRootReplacementPackage(const CaCertificate& signingBackend,
                                                                        std::string id, bool active) {
    std::size_t number;
    {
        std::lock_guard lock(mutex_);
        // Numbers the names of the new CAs: with no package in the model yet they are "CN=ETM Root
        // 1" and "CN=EHR 1". The lock is released before the keys and certificates are made.
        number = model_.rootReplacementPackages.size() + 1;
    }
    const CaCertificate targetRoot =
        pki_.makeCa("CN=ETM Root " + std::to_string(number), role::ROOT_CA, nullptr);
    const CaCertificate ehr = pki_.makeCa("CN=EHR " + std::to_string(number), role::BACKEND_CA, &targetRoot);
    const KeyPair32 replacementKey = newKeyPair();
    // The replacement key signs the DER of the new root. Its public half is given out in the
    // catalogue and in the details, so a client can check the signature.
    const Bytes rootSignature = mervane::crypto::ed25519::sign(
        std::span<const std::uint8_t, 32>(replacementKey.secret.data(), 32), targetRoot.der);
    // The package signature covers the EHR certificate, the new root and the root's signature,
    // joined in this order without separators. A client has to join them the same way, so the
    // order must not change.
    Bytes signedPart = ehr.der;
    signedPart.insert(signedPart.end(), targetRoot.der.begin(), targetRoot.der.end());
    signedPart.insert(signedPart.end(), rootSignature.begin(), rootSignature.end());
    // Signs a hash of the data, unlike the plain Ed25519 signature over the root above; neither
    // kind verifies as the other.
    mervane::crypto::ed25519::PrehashState prehash;
    prehash.update(signedPart);
    const Bytes packageSignature =
        prehash.sign(std::span<const std::uint8_t, 32>(signingBackend.secret.data(), 32));
    const std::int64_t now = nowMillis();
    RootReplacementPackageEntry entry;
    // Decides who may read the details: route() compares it with the issuer of the holder
    // certificate.
    entry.signingBackendSki = signingBackend.ski();
    // The catalogue is listed for any user with a valid token, while the details below need a
    // holder certificate. In both, certificates are Base64, but keys and signatures are hex.
    entry.catalogue = {{"errorMessage", nullptr},
                       {"id", id},
                       {"active", active},
                       {"created", now},
                       {"lastUpdated", now},
                       {"sourceEtmRoot", pki_.root().base64()},
                       {"visible", true},
                       {"ehrProfileId", "EHR-" + id},
                       {"targetEtmRoot", targetRoot.base64()},
                       {"name", "Test package " + id},
                       {"description", "Root replacement package made by the test backend"},
                       {"sourceEtmRootSki", pki_.root().ski()},
                       {"targetEtmRootSki", targetRoot.ski()},
                       {"newEtmIntermediateSki", ehr.ski()},
                       {"rootReplacementPublicKey", lowerHex(replacementKey.publicKey)},
                       {"kavroSigningBackendSki", signingBackend.ski()},
                       {"asnrOfEtmTargetRoot", "ASNR-" + id},
                       {"targetEtmRootSignature", lowerHex(rootSignature)}};
    entry.details = {{"errorMessage", nullptr},
                     {"ehrCert", ehr.base64()},
                     {"targetEtmRootCert", targetRoot.base64()},
                     {"targetEtmRootCertSig", lowerHex(rootSignature)},
                     {"kavroRrpSignature", lowerHex(packageSignature)},
                     {"rootReplacementPublicKey", lowerHex(replacementKey.publicKey)}};
    std::lock_guard lock(mutex_);
    model_.rootReplacementPackages.push_back(entry);
    return entry;
}

HttpResponse PkiBackendDouble::handle(const HttpRequest& request) {
    TokenCheck check;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the call below runs without mutex_, which the default check takes itself.
        check = tokenCheck_;
    }
    const auto user = check(request.bearerToken());
    // Decided before the path is looked at, so an unknown resource without a valid token also
    // gives 401 and not 404.
    if (!user) return pkiError(401, "Invalid token", "UNAUTHORIZED");
    try {
        return route(request, upper(*user));
    } catch (const Refusal& refusal) {
        return pkiError(refusal.status, refusal.what(), refusal.code);
    }
}

// Tries the resources in turn by method and path. The user name comes in upper case from handle().
// Code that reads or changes the model takes mutex_ for itself, and parsing and signing are mostly
// done outside it.
HttpResponse PkiBackendDouble::route(const HttpRequest& request, const std::string& user) {
    const std::string& path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    auto ok = [](const json& body) { return HttpResponse::json(200, body.dump()); };

    if (get && path == paths::permissions) {
        std::lock_guard lock(mutex_);
        json list = json::array();
        // A user the model does not know gets an empty entry here and so an empty list, not an
        // error.
        for (const auto& p : model_.permissions[user]) list.push_back(toJson(p));
        return ok(list);
    }
    if (get && path == paths::identifiers) {
        const auto caId = request.queryValue("caId");
        std::lock_guard lock(mutex_);
        json list = json::array();
        for (const auto& e : model_.identifiers) {
            // No caId, or an empty one, lists all CAs. An unknown or malformed one matches none
            // and gives an empty list.
            if (caId && !caId->empty() && !sameKeyId(*caId, e.ski)) continue;
            json item{{"ski", e.ski}, {"aki", e.aki}, {"type", e.type}, {"state", e.state}};
            // These three members are present in each item and null when unset, whereas toJson()
            // leaves unset members out.
            item["zkNo"] = e.zkNo ? json(*e.zkNo) : json(nullptr);
            item["ecuPackageTs"] = e.ecuPackageTs ? json(*e.ecuPackageTs) : json(nullptr);
            item["linkCertTs"] = e.linkCertTs ? json(*e.linkCertTs) : json(nullptr);
            list.push_back(item);
        }
        return ok(list);
    }
    if (get && path == paths::chain) {
        const auto ski = request.queryValue("ski");
        if (!ski) throw Refusal(400, "Query parameter ski is mandatory");
        std::lock_guard lock(mutex_);
        json list = json::array();
        for (const auto& e : model_.identifiers)
            if (sameKeyId(*ski, e.ski))
                for (const auto& c : e.chain) list.push_back(base64::encode(c));
        return ok(list);
    }
    // Four resources share one loop over the requests. The two enhanced ones take a holder
    // certificate and yield attribute certificates; the other two yield ordinary ones.
    if (post && (path == paths::certificates || path == paths::timeCertificates ||
                 path == paths::enhancedRights || path == paths::secocisCertificates)) {
        const bool enhanced = path == paths::enhancedRights || path == paths::secocisCertificates;
        const json body = parseBody(request);
        if (!body.is_array()) throw Refusal(400, "The request body must be a JSON array");
        // Collected here first: if the third of three requests is refused, the answer is an error
        // and the first two leave no trace in the model.
        std::vector<IssuedEntry> issued;
        for (const auto& item : body) {
            if (enhanced)
                checkMembers(item, {"enrollmentId", "csr", "caIdentifier", "holderCertificate"},
                             {"csr", "caIdentifier", "holderCertificate"}, "PKIEnhancedCertificateRequest");
            else
                checkMembers(item, {"enrollmentId", "csr", "caIdentifier"}, {"csr", "caIdentifier"},
                             "PKICertificateRequest");
            IssuedEntry entry;
            entry.user = user;
            entry.resource = path;
            entry.enrollmentId = optionalText(item, "enrollmentId");
            entry.caIdentifier = text(item, "caIdentifier");
            const SigningRequest csr = requestOf(text(item, "csr"));
            entry.request = csr.der;
            const CaCertificate* issuer = pki_.findCa(entry.caIdentifier);
            // The root is known to findCa() but does not issue for clients, so it is refused like
            // an unknown CA.
            if (!issuer || issuer->pkiRole == role::ROOT_CA)
                throw Refusal(400, "Unknown CA identifier " + entry.caIdentifier, "UNKNOWN_CA");
            const auto pkiRole = csr.pkiRole();
            if (!pkiRole) throw Refusal(400, "The CSR carries no PKI role", "INVALID_CSR");
            {
                // Held for the whole check, because the pointers in the index stay valid only
                // while nobody can change the permissions.
                std::lock_guard lock(mutex_);
                // A request without an enrollment id passes unchecked, and the model can switch
                // the check off altogether.
                if (model_.checkEnrollments && entry.enrollmentId) {
                    // The CAs are compared only for the permissions of the enrollment id: a user
                    // with a thousand permissions asks a thousand times.
                    const Enrollments& enrollments = enrollmentsOf(user);
                    // The id of a service is accepted for whichever CA is asked; the CA comparison
                    // below concerns permissions alone.
                    bool known = enrollments.services.count(*entry.enrollmentId) != 0;
                    const auto [first, last] = enrollments.permissions.equal_range(*entry.enrollmentId);
                    for (auto it = first; it != last && !known; ++it) {
                        const PermissionSeed& p = *it->second;
                        // A permission without validCAs holds for all CAs, but one with an empty
                        // list holds for none, since any_of() over nothing is false.
                        known = !p.validCAs ||
                                std::any_of(p.validCAs->begin(), p.validCAs->end(),
                                            [&](const auto& ca) { return sameKeyId(ca, entry.caIdentifier); });
                    }
                    if (!known)
                        throw Refusal(403, "No permission for enrollment id " + *entry.enrollmentId,
                                      "FORBIDDEN");
                }
            }
            if (enhanced) {
                if (*pkiRole != role::ENHANCED_RIGHTS)
                    throw Refusal(400, "Not an enhanced-rights CSR", "INVALID_CSR");
                if (path == paths::secocisCertificates && !csr.extension(privateOid(111)))
                    throw Refusal(400, "A SecOC-IS CSR names its target key identifier", "INVALID_CSR");
                const auto holder = certificateOf(text(item, "holderCertificate"), "holderCertificate");
                // An attribute certificate has to come from the CA that issued the holder's
                // certificate. A holder that names no issuer does not match either.
                if (authorityKeyIdentifierOf(*holder) != issuer->keyIdentifier)
                    throw Refusal(400, "The holder certificate was not issued by CA " + entry.caIdentifier,
                                  "INVALID_HOLDER");
                // The CSR signature was verified in requestOf(), so equal keys show that the
                // sender owns the holder certificate.
                if (holder->getSubjectPublicKeyBits().bytes != csr.publicKey)
                    throw Refusal(400, "The CSR is not signed with the holder's key", "INVALID_HOLDER");
                // A SecOC-IS CSR names no services: the backend grants its SecOC-IS set.
                std::vector<Bytes> secocServices;
                // Filled for SecOC-IS alone; for other enhanced rights the list stays empty.
                if (path == paths::secocisCertificates) {
                    std::lock_guard lock(mutex_);
                    for (const auto& id : model_.secocServices)
                        secocServices.push_back(asn1::encodeOctetString(fromHex(id)));
                }
                entry.certificate = pki_.issueAttribute(csr, holder->getEncoded(), *issuer, secocServices);
                entry.attribute = true;
            } else {
                // The server's own time CSRs carry the diagnostic role number with a nonce.
                const bool timeCsr = *pkiRole == role::TIME ||
                                     (*pkiRole == role::DIAGNOSTIC && csr.extension(privateOid(106)));
                // Checked on the time resource only: a time CSR sent to the general certificate
                // resource is issued there as well.
                if (path == paths::timeCertificates && !timeCsr)
                    throw Refusal(400, "Not a time CSR", "INVALID_CSR");
                // These roles have resources of their own or belong to CAs, so an ordinary
                // certificate with one of them is refused.
                if (*pkiRole == role::ENHANCED_RIGHTS || *pkiRole == role::ROOT_CA ||
                    *pkiRole == role::BACKEND_CA || *pkiRole == role::ETM_ECU)
                    throw Refusal(400,
                                  "CSRs of PKI role " + std::to_string(*pkiRole) + " are not served here",
                                  "INVALID_CSR");
                entry.certificate = pki_.issue(csr, *issuer);
            }
            issued.push_back(std::move(entry));
        }
        std::vector<Bytes> certificates;
        std::lock_guard lock(mutex_);
        for (auto& entry : issued) {
            // The copy for the answer has to be taken before the entry is moved into the model.
            // Both keep the order of the requests.
            certificates.push_back(entry.certificate);
            model_.issued.push_back(std::move(entry));
        }
        return ok(certificateAnswer("certificate", certificates));
    }
    // The "/" belongs to the comparison, so the bare path does not match. What follows it is the
    // generation: ".../ETM" gives "ETM", and ".../ETM/x" is refused as unknown.
    if (post && path.rfind(std::string(paths::secocisCertificatesV4) + "/", 0) == 0) {
        const std::string generation = path.substr(paths::secocisCertificatesV4.size() + 1);
        if (generation != "ETM" && generation != "KAVRO")
            throw Refusal(404, "Unknown generation " + generation);
        const json body = parseBody(request);
        checkMembers(
            body,
            {"holderCertificateVSM", "ECUCertificate", "VSMCertificate", "vin", "holderCertificateTargetECU"},
            {"holderCertificateVSM", "ECUCertificate", "VSMCertificate", "vin"}, "PkiVSMETMRequest");
        const auto holderVsm = certificateOf(text(body, "holderCertificateVSM"), "holderCertificateVSM");
        const auto ecu = certificateOf(text(body, "ECUCertificate"), "ECUCertificate");
        const auto vsm = certificateOf(text(body, "VSMCertificate"), "VSMCertificate");
        const std::string vin = text(body, "vin");
        const auto holderEcuText = optionalText(body, "holderCertificateTargetECU");
        // checkMembers() treats this member as optional because KAVRO does without it; for ETM it
        // is required, and the code further down relies on that when it reads the text.
        if (generation == "ETM" && !holderEcuText)
            throw Refusal(400, "Missing field \"holderCertificateTargetECU\" in PkiVSMETMRequest");
        // Finds the CA by the issuer identifier in the holder certificate. A holder from a foreign
        // CA is refused, as nothing here could sign for it.
        auto issuerOf = [&](const mervane::crypto::X509Certificate& holder) -> const CaCertificate& {
            const CaCertificate* ca = pki_.findCa(lowerHex(authorityKeyIdentifierOf(holder)));
            if (!ca)
                throw Refusal(400, "The holder certificate is not under a known backend CA",
                              "INVALID_HOLDER");
            return *ca;
        };
        const CaCertificate& vsmIssuer = issuerOf(*holderVsm);
        // KAVRO gets one certificate, from the holder's CA, so the target ECU must be under the
        // same CA. ETM gets one for each side, each from its own holder's CA, and the two CAs may
        // differ.
        if (generation == "KAVRO" && vsmIssuer.keyIdentifier != authorityKeyIdentifierOf(*ecu))
            throw Refusal(409, "The holder and the target ECU are under different backend CAs", "CONFLICT");
        // Builds the extensions of one SecOC certificate. The first argument is the other side,
        // whose key identifier goes under 111; the ids and the VIN restrict where the certificate
        // applies and are left out when empty or absent.
        auto secocExtensions = [](const mervane::crypto::X509Certificate& target,
                                  const std::vector<std::string>& targetEcus,
                                  std::optional<std::string> targetVin) {
            std::vector<ExtensionValue> extensions{
                der::octetExtension(privateOid(101), Bytes{role::ENHANCED_RIGHTS}),
                der::octetExtension(privateOid(107), Bytes{1})};
            if (!targetEcus.empty()) extensions.push_back(der::utf8SetExtension(privateOid(104), targetEcus));
            if (targetVin) extensions.push_back(der::utf8SetExtension(privateOid(105), {*targetVin}));
            extensions.push_back(der::octetExtension(privateOid(111), keyIdentifierOfCertificate(target)));
            return extensions;
        };
        std::vector<Bytes> services;
        {
            std::lock_guard lock(mutex_);
            for (const auto& id : model_.secocServices)
                services.push_back(asn1::encodeOctetString(fromHex(id)));
        }
        json answer = json::object();
        std::vector<IssuedEntry> issued;
        // Gathers entries without touching the model: for ETM the second holder may still be
        // refused after the first certificate is made, and then nothing must be recorded.
        auto record = [&](const Bytes& certificate, const CaCertificate& issuer) {
            IssuedEntry entry;
            entry.user = user;
            entry.resource = path;
            entry.caIdentifier = issuer.ski();
            entry.certificate = certificate;
            entry.attribute = true;
            issued.push_back(std::move(entry));
        };
        // The VSM's certificate points to the ECU's key but lists the VSM's own unique ids and the
        // VIN. The ECU's certificate below is the mirror image, without a VIN.
        const Bytes forVsm = pki_.issueAttribute(holderVsm->getEncoded(), vsmIssuer,
                                                 secocExtensions(*ecu, setMembers(*vsm, 108), vin), services);
        record(forVsm, vsmIssuer);
        answer["secOcCertForVSM"] = base64::encode(forVsm);
        if (generation == "ETM") {
            const auto holderEcu = certificateOf(*holderEcuText, "holderCertificateTargetECU");
            const CaCertificate& ecuIssuer = issuerOf(*holderEcu);
            const Bytes forEcu =
                pki_.issueAttribute(holderEcu->getEncoded(), ecuIssuer,
                                    secocExtensions(*vsm, setMembers(*ecu, 108), std::nullopt), services);
            record(forEcu, ecuIssuer);
            answer["secOcCertForTargetECU"] = base64::encode(forEcu);
        }
        std::lock_guard lock(mutex_);
        for (auto& entry : issued) model_.issued.push_back(std::move(entry));
        return ok(answer);
    }
    if (get && path == paths::linkCertificates) {
        const auto source = request.queryValue("sourceCa");
        const auto target = request.queryValue("targetCa");
        if (!source && !target) throw Refusal(400, "sourceCa or targetCa is mandatory");
        std::lock_guard lock(mutex_);
        std::vector<Bytes> found;
        for (const auto& link : model_.linkCertificates) {
            // With both parameters given a link must match both. With one, the other side is left
            // open.
            if (source && !sameKeyId(*source, link.sourceSki)) continue;
            if (target && !sameKeyId(*target, link.targetSki)) continue;
            found.push_back(link.der);
        }
        return ok(certificateAnswer("linkCert", found));
    }
    if (get && path == paths::nonVsmIdentifiers) {
        const auto caId = request.queryValue("caId");
        if (!caId) throw Refusal(400, "Query parameter caId is mandatory");
        std::lock_guard lock(mutex_);
        json list = json::array();
        for (const auto& e : model_.ecuCertificates)
            if (!e.vsm && sameKeyId(*caId, e.caSki))
                list.push_back({{"ski", e.ski}, {"cn", e.cn}, {"ecuUniqueIds", e.uniqueIds}});
        return ok(list);
    }
    if (post && path == paths::nonVsmCertificates) {
        const json body = parseBody(request);
        // The name and the unique ids may be sent along, but the search uses the CA and the ski
        // alone.
        checkMembers(body, {"caId", "ski", "cn", "ecuUniqueIds"}, {"caId", "ski"},
                     "NonVsmCertificateRequest");
        const std::string caId = text(body, "caId");
        const std::string ski = text(body, "ski");
        std::lock_guard lock(mutex_);
        std::vector<Bytes> found;
        for (const auto& e : model_.ecuCertificates)
            if (!e.vsm && sameKeyId(caId, e.caSki) && sameKeyId(ski, e.ski)) found.push_back(e.der);
        return ok(certificateAnswer("ecuCert", found));
    }
    if (post && path == paths::vsmCertificates) {
        const json body = parseBody(request);
        // "vsmCert" may be sent but is not looked at; the CA and the VIN select the certificates.
        checkMembers(body, {"caId", "vsmCert", "vin"}, {"caId", "vin"}, "VsmCertificateRequest");
        const std::string caId = text(body, "caId");
        const std::string vin = text(body, "vin");
        std::lock_guard lock(mutex_);
        std::vector<Bytes> found;
        for (const auto& e : model_.ecuCertificates)
            if (e.vsm && e.vin == vin && sameKeyId(caId, e.caSki)) found.push_back(e.der);
        return ok(certificateAnswer("ecuCert", found));
    }
    if (get && path == paths::rootReplacementPackages) {
        std::lock_guard lock(mutex_);
        json list = json::array();
        for (const auto& p : model_.rootReplacementPackages) list.push_back(p.catalogue);
        return ok(list);
    }
    if (post && path.rfind(std::string(paths::rootReplacementPackages) + "/", 0) == 0) {
        const std::string id = path.substr(paths::rootReplacementPackages.size() + 1);
        const json body = parseBody(request);
        checkMembers(body, {"holder"}, {"holder"}, "PkiRRPDetailsHolderRequest");
        // The holder is read before the package is searched, so a bad certificate gives 400 even
        // when the id is unknown.
        const auto holder = certificateOf(text(body, "holder"), "holder");
        std::lock_guard lock(mutex_);
        for (const auto& p : model_.rootReplacementPackages) {
            if (p.catalogue.value("id", "") != id) continue;
            // Compares the holder's issuer with the backend that signed the package. A holder
            // under another backend gets 403, which tells it apart from the 404 for an unknown id.
            if (!sameKeyId(lowerHex(authorityKeyIdentifierOf(*holder)), p.signingBackendSki))
                throw Refusal(403, "The holder is not under the package's signing backend", "FORBIDDEN");
            return ok(json{{"data", p.details}});
        }
        throw Refusal(404, "No root replacement package with id " + id, "NOT_FOUND");
    }
    if (post && path == paths::etmEcuCertificate) {
        const json body = parseBody(request);
        checkMembers(body, {"csr", "hardwarePartNumber", "aki", "comment"}, {"csr", "aki"}, "ETMECURequest");
        const SigningRequest csr = requestOf(text(body, "csr"));
        // This is the identifier of pure Ed25519. The certificate below is signed in the same way,
        // unlike the other calls of issue(), which leave the kind of signature to its default.
        if (csr.signatureOid != "1.3.101.112")
            throw Refusal(400, "An ETM ECU CSR is signed with pure Ed25519", "INVALID_CSR");
        const std::string aki = text(body, "aki");
        const CaCertificate* issuer = pki_.findCa(aki);
        if (!issuer || issuer->pkiRole == role::ROOT_CA)
            throw Refusal(404, "Unknown ETM CA " + aki, "UNKNOWN_CA");
        // A copy is completed with the role and the extension 107 where the CSR lacks them; values
        // the CSR brings are kept. The record below still holds the CSR as it was sent.
        SigningRequest withRole = csr;
        if (!withRole.extension(privateOid(101)))
            withRole.extensions.push_back(der::octetExtension(privateOid(101), Bytes{role::ETM_ECU}));
        if (!withRole.extension(privateOid(107)))
            withRole.extensions.push_back(der::octetExtension(privateOid(107), Bytes{1}));
        IssuedEntry entry;
        entry.user = user;
        entry.resource = path;
        entry.caIdentifier = issuer->ski();
        entry.request = csr.der;
        entry.certificate = pki_.issue(withRole, *issuer, Signing::PureEd25519);
        // Made before the entry is moved into the model, since it reads the certificate from it.
        const json answer{{"id", randomId()}, {"certificate", base64::encode(entry.certificate)}};
        std::lock_guard lock(mutex_);
        model_.issued.push_back(std::move(entry));
        return ok(answer);
    }
    // Also reached by a known path with the wrong method, such as GET on the certificate resource,
    // which therefore gives 404.
    throw Refusal(404, "No resource " + request.method + " " + path, "NOT_FOUND");
}

}  // namespace mervane::testing::doubles
