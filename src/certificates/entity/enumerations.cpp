/*
 * Maps the certificate enums to and from their names, display texts, codes, database values and
 * JSON. Constant tables are indexed by the enumerator's number, so a table and its enum must keep
 * the same order. Going out is a bounds-checked index, while coming in is a linear search that
 * gives back the matching enumerator. Lookups differ when nothing matches: some answer nullopt or
 * a default, others raise through entity_errors or as a JSON type_error. The tables and value
 * lists are constants, so no call depends on an earlier one.
 */
#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate_pki_state.hpp"
#include "certificates/entity/certificate_state.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/entity/entity_errors.hpp"
#include "certificates/entity/pki_role.hpp"
#include "certificates/entity/status.hpp"
#include "certificates/entity/testing_use_case_type.hpp"
#include "certificates/entity/user_role.hpp"

namespace mervane::certificates::entity {

namespace {

// The name serves exact lookups, while the text serves the case-insensitive lookup and the filter.
// The views refer to string literals, so what the getters hand out stays valid for the whole run.
struct TypeInfo {
    std::string_view name;
    std::string_view text;
    std::string_view languageProperty;
    int level;
};

// Row i describes the type numbered i, so a new type needs its row at the matching position. The
// size must grow together with the one in certificateTypeValues. A row missing at the end would
// still compile and leave an entry with an empty name and level 0.
constexpr std::array<TypeInfo, 16> kTypes{{
    {"NO_TYPE", "No Type", "certType.NoType", 100},
    {"BACKEND_CA_CERTIFICATE", "Backend CA Certificate", "certType.BackendCaCertificate", 2},
    {"BACKEND_CA_LINK_CERTIFICATE", "Backend CA Link Certificate", "certType.BackendCaLinkCertificate", 3},
    {"ROOT_CA_CERTIFICATE", "Root CA Certificate", "certType.RootCaCertificate", 1},
    {"ROOT_CA_LINK_CERTIFICATE", "Root CA Link Certificate", "certType.RootCaLinkCertificate", 2},
    {"ECU_CERTIFICATE", "ECU Certificate", "certType.EcuCertificate", 3},
    {"DIAGNOSTIC_AUTHENTICATION_CERTIFICATE", "Diagnostic Authentication Certificate",
     "certType.DiagnosticAuthenticationCertificate", 3},
    {"ENHANCED_RIGHTS_CERTIFICATE", "Enhanced Rights Certificate", "certType.EnhancedRightsCertificate", 4},
    {"TIME_CERTIFICATE", "Time Certificate", "certType.TimeCertificate", 3},
    // The text says "Coding" while the constant says CODE; both are kept as they are known.
    {"VARIANT_CODE_USER_CERTIFICATE", "Variant Coding User Certificate",
     "certType.VariantCodeUserCertificate", 3},
    {"VARIANT_CODING_DEVICE_CERTIFICATE", "Variant Coding Device Certificate",
     "certType.VariantCodingDeviceCertificate", 3},
    {"SEC_OC_IS", "SecOcIs Certificate", "certType.SecOcIs", 4},
    {"VIRTUAL_FOLDER", "Virtual folder", "certType.virtualFolder", 101},
    {"ETM_ECU_CERTIFICATE", "ETM ECU Certificate", "certType.etmEcu", 3},
    {"ETM_RRP", "ETM Root Replacement Package", "certType.EtmRootReplacementPackage", 102},
    {"SEC_OC_MANIFEST_CERTIFICATE", "SecOc Manifest Certificate", "certType.SecOcManifestCertificate", 10},
}};

// A number outside 0 to 15, possible after a cast, makes at() throw std::out_of_range instead of
// reading past the table.
const TypeInfo& info(CertificateType type) { return kTypes.at(static_cast<std::size_t>(type)); }

std::string upper(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::toupper is undefined for the negative values a
    // plain char may hold. Folding goes byte by byte and follows the current C locale.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Comparing sizes first spares the two upper-case copies for most candidates, and folding
    // never changes a length.
    return a.size() == b.size() && upper(a) == upper(b);
}

// Matches exactly, including case, and turns the position found into the enumerator. For example,
// "3" in kStatusValues sits at index 3, which gives the status named NO_PERMISSIONS. If a table
// held duplicates, the first would win.
template <typename Enum, std::size_t N>
std::optional<Enum> byName(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

}  // namespace

// ---- CertificateType

const std::array<CertificateType, 16>& certificateTypeValues() {
    // Filled once on the first call, with thread-safe initialisation by the language. Casting 0 to
    // 15 works only while the enumerators are numbered without gaps from 0.
    static const std::array<CertificateType, 16> values = [] {
        std::array<CertificateType, 16> v{};
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<CertificateType>(i);
        return v;
    }();
    return values;
}

std::string_view name(CertificateType type) { return info(type).name; }

// Takes the constant's exact spelling only, and unlike certificateTypeFromText it also finds
// NO_TYPE.
std::optional<CertificateType> certificateTypeFromName(std::string_view text) {
    for (CertificateType type : certificateTypeValues()) {
        if (info(type).name == text) return type;
    }
    return std::nullopt;
}

std::string_view getText(CertificateType type) { return info(type).text; }
std::string_view getLanguageProperty(CertificateType type) { return info(type).languageProperty; }
int getLevel(CertificateType type) { return info(type).level; }

std::optional<CertificateType> certificateTypeFromText(std::string_view text) {
    for (CertificateType type : certificateTypeValues()) {
        // NO_TYPE is never a result here, so "No Type" and "NO_TYPE" both count as unknown, and
        // valueFromString raises for them.
        if (type == CertificateType::NO_TYPE) continue;
        // Either spelling is accepted in any case: "ecu certificate" and "ecu_certificate" both
        // give ECU_CERTIFICATE.
        if (equalsIgnoreCase(info(type).text, text) || equalsIgnoreCase(info(type).name, text)) return type;
    }
    return std::nullopt;
}

// The raising variant of certificateTypeFromText, for callers that cannot go on without a type. No
// return follows the raise because throwCertificateException is [[noreturn]].
CertificateType valueFromString(std::string_view text) {
    if (const auto type = certificateTypeFromText(text)) return *type;
    throwCertificateException("Invalid certificate type");
}

std::vector<CertificateType> typesWhichContains(const std::optional<std::string>& filter) {
    std::vector<CertificateType> result;
    // An absent or empty filter selects nothing. Without this check an empty needle would be found
    // in every text and select all types.
    if (!filter || filter->empty()) return result;
    const std::string needle = upper(*filter);
    for (CertificateType type : certificateTypeValues()) {
        // Only the display text is searched, not the constant name. "link" finds the Backend CA
        // Link and Root CA Link types, while "code" finds nothing, since the texts say "Coding".
        // Results come in enum order.
        if (upper(info(type).text).find(needle) != std::string::npos) result.push_back(type);
    }
    return result;
}

// ---- pki_role

const std::map<std::int32_t, CertificateType>& pki_role::ROLES() {
    // Role numbers are the keys and 6 has no entry, so a lookup by number must allow for a miss.
    // Each type appears at most once, which keeps the reverse search below unambiguous.
    static const std::map<std::int32_t, CertificateType> roles{
        {1, CertificateType::ROOT_CA_CERTIFICATE},
        {2, CertificateType::BACKEND_CA_CERTIFICATE},
        {3, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE},
        {4, CertificateType::ECU_CERTIFICATE},
        {5, CertificateType::ENHANCED_RIGHTS_CERTIFICATE},
        {7, CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE},
        {8, CertificateType::TIME_CERTIFICATE},
        {9, CertificateType::VARIANT_CODE_USER_CERTIFICATE},
        {10, CertificateType::ROOT_CA_LINK_CERTIFICATE},
        {11, CertificateType::BACKEND_CA_LINK_CERTIFICATE},
        {12, CertificateType::ETM_ECU_CERTIFICATE},
    };
    return roles;
}

std::optional<std::int32_t> pki_role::getPKIRoleFromCertificateType(CertificateType type) {
    // Answered before the map is searched, so the 8 listed for this type in ROLES is not returned
    // here. As 3 is also the number of DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, a number from this
    // method does not always lead back to the type it came from.
    if (type == CertificateType::TIME_CERTIFICATE) return 3;
    for (const auto& [number, roleType] : ROLES()) {
        if (roleType == type) return number;
    }
    // Types without a role, such as SEC_OC_IS, VIRTUAL_FOLDER or ETM_RRP, end here.
    return std::nullopt;
}

// ---- UserRole

namespace {
// Names and texts are parallel arrays, so a role must sit at the same index in both. NO_ROLE has
// to stay last, because the lookups below treat the first eight entries as the real roles.
constexpr std::array<std::string_view, 9> kUserRoleNames{
    "SUPPLIER", "DEVELOPMENT_ENHANCED",          "PRODUCTION",     "AS_ENHANCED", "AS_STANDARD",
    "AS_BASIC", "INTERNAL_DIAGNOSTIC_TEST_TOOL", "EVMT_TEST_TOOL", "NO_ROLE"};
constexpr std::array<std::string_view, 9> kUserRoleTexts{"Supplier",
                                                         "Development ENHANCED",
                                                         "Production",
                                                         "After-Sales ENHANCED",
                                                         "After-Sales STANDARD",
                                                         "After-Sales BASIC",
                                                         "Internal Diagnostic Test Tool",
                                                         "eVMT Test Tool",
                                                         ""};
}  // namespace

const std::array<UserRole, 9>& userRoleValues() {
    static const std::array<UserRole, 9> values{UserRole::SUPPLIER,
                                                UserRole::DEVELOPMENT_ENHANCED,
                                                UserRole::PRODUCTION,
                                                UserRole::AS_ENHANCED,
                                                UserRole::AS_STANDARD,
                                                UserRole::AS_BASIC,
                                                UserRole::INTERNAL_DIAGNOSTIC_TEST_TOOL,
                                                UserRole::EVMT_TEST_TOOL,
                                                UserRole::NO_ROLE};
    return values;
}

std::string_view name(UserRole role) { return kUserRoleNames.at(static_cast<std::size_t>(role)); }
std::string_view getText(UserRole role) { return kUserRoleTexts.at(static_cast<std::size_t>(role)); }

// The match is case-sensitive: "Production" at index 2 gives 3. An absent or unknown text raises
// an invalid input error, where getUserRoleFromText would answer NO_ROLE.
std::int8_t user_roles::getByteFromText(const std::optional<std::string>& text) {
    if (text) {
        // Role codes "1".."8" stand for the eight non-empty texts in declaration order.
        for (std::size_t i = 0; i < 8; ++i) {
            if (kUserRoleTexts[i] == *text) return static_cast<std::int8_t>(i + 1);
        }
    }
    throwInvalidInput("Invalid user role");
}

UserRole user_roles::getUserRoleFromText(std::string_view text) {
    // The search stops before index 8, and whatever does not match falls through to NO_ROLE
    // without an error.
    for (std::size_t i = 0; i < 8; ++i) {
        if (kUserRoleTexts[i] == text) return static_cast<UserRole>(i);
    }
    return UserRole::NO_ROLE;
}

std::string_view user_roles::textFromCode(int code) {
    // Codes count from 1 and indexes from 0, so code 4 reads index 3, "After-Sales ENHANCED".
    // Codes outside 1 to 8 get the text of NO_ROLE, and the check also keeps 0 or a negative code
    // from wrapping to a huge index.
    if (code < 1 || code > 8) return kUserRoleTexts[8];
    return kUserRoleTexts[static_cast<std::size_t>(code - 1)];
}

// ---- Status

namespace {
constexpr std::array<std::string_view, 6> kStatusNames{"CREATED_CSR",    "CERTIFICATE", "TIMEOUT",
                                                       "NO_PERMISSIONS", "OTHER",       "PERMISSION"};
// The codes are compared as text, so "1" is found but "01" or " 1" is not.
constexpr std::array<std::string_view, 6> kStatusValues{"0", "1", "2", "3", "4", "5"};
// Display names differ from the constant names in places: CREATED_CSR shows as "CREATED", and
// NO_PERMISSIONS loses its underscore.
constexpr std::array<std::string_view, 6> kStatusDisplayNames{"CREATED",        "CERTIFICATE", "TIMEOUT",
                                                              "NO PERMISSIONS", "OTHER",       "PERMISSION"};
}  // namespace

const std::array<Status, 6>& statusValues() {
    static const std::array<Status, 6> values{Status::CREATED_CSR, Status::CERTIFICATE,
                                              Status::TIMEOUT,     Status::NO_PERMISSIONS,
                                              Status::OTHER,       Status::PERMISSION};
    return values;
}

std::string_view name(Status status) { return kStatusNames.at(static_cast<std::size_t>(status)); }
std::string_view getValue(Status status) { return kStatusValues.at(static_cast<std::size_t>(status)); }
std::string_view getDisplayName(Status status) {
    return kStatusDisplayNames.at(static_cast<std::size_t>(status));
}

std::string getLabel(Status status) { return std::string(getDisplayName(status)); }

std::optional<Status> statusFromCode(std::string_view code) { return byName<Status>(kStatusValues, code); }

// ---- CertificateState

namespace {
constexpr std::array<std::string_view, 3> kStateNames{"ISSUED", "SIGNING_REQUEST", "VIRTUAL"};
constexpr std::array<std::string_view, 3> kPkiStateNames{"ACTIVE", "PREACTIVE", "NONE"};
// These are the values for the database column, while JSON uses kPkiStateNames. The two are not
// interchangeable: PREACTIVE is stored as "preactivation" but written to JSON as "PREACTIVE".
constexpr std::array<std::string_view, 3> kPkiStateValues{"active", "preactivation", ""};
constexpr std::array<std::string_view, 3> kTestingNames{"G", "VSM", "RP"};
}  // namespace

std::string_view name(CertificateState state) { return kStateNames.at(static_cast<std::size_t>(state)); }
std::optional<CertificateState> certificateStateFromName(std::string_view text) {
    return byName<CertificateState>(kStateNames, text);
}
void to_json(nlohmann::json& json, CertificateState state) { json = std::string(name(state)); }
// Found by nlohmann::json through argument-dependent lookup, so it must stay in the enum's
// namespace.
void from_json(const nlohmann::json& json, CertificateState& state) {
    auto found = certificateStateFromName(json.get<std::string>());
    // A value that is not a string already fails in get with a type_error. Raising the same type
    // for an unknown name lets callers handle both alike, and the target stays unchanged.
    if (!found) throw nlohmann::json::type_error::create(302, "unknown certificate state", &json);
    state = *found;
}

// ---- CertificatePKIState

std::string_view name(CertificatePKIState state) {
    return kPkiStateNames.at(static_cast<std::size_t>(state));
}
std::string_view getValue(CertificatePKIState state) {
    return kPkiStateValues.at(static_cast<std::size_t>(state));
}

CertificatePKIState getFromValue(const std::optional<std::string>& value) {
    if (value) {
        if (auto found = byName<CertificatePKIState>(kPkiStateValues, *value)) return *found;
    }
    // An absent value is reported as "null" in the message, which keeps it apart from a present
    // but unknown one.
    throwCertificateException("Invalid certificate pki state: " + (value ? *value : std::string("null")));
}

std::string pki_state_column::convertToDatabaseColumn(const std::optional<CertificatePKIState>& state) {
    // An absent state is stored exactly like NONE, so after a round trip through the column it
    // comes back as NONE, not as absent.
    return std::string(getValue(state.value_or(CertificatePKIState::NONE)));
}

CertificatePKIState pki_state_column::convertToEntityAttribute(const std::optional<std::string>& column) {
    // SQL null and an empty column both mean NONE. The check must come before getFromValue, which
    // raises for an absent value.
    if (!column || column->empty()) return CertificatePKIState::NONE;
    return getFromValue(column);
}

void to_json(nlohmann::json& json, CertificatePKIState state) { json = std::string(name(state)); }
void from_json(const nlohmann::json& json, CertificatePKIState& state) {
    // Searches the names, not the column values, so "ACTIVE" is accepted and "active" is refused.
    auto found = byName<CertificatePKIState>(kPkiStateNames, json.get<std::string>());
    if (!found) throw nlohmann::json::type_error::create(302, "unknown pki state", &json);
    state = *found;
}

// ---- TestingUseCaseType

std::string_view name(TestingUseCaseType type) { return kTestingNames.at(static_cast<std::size_t>(type)); }
std::optional<TestingUseCaseType> testingUseCaseTypeFromName(std::string_view text) {
    return byName<TestingUseCaseType>(kTestingNames, text);
}
void to_json(nlohmann::json& json, TestingUseCaseType type) { json = std::string(name(type)); }
void from_json(const nlohmann::json& json, TestingUseCaseType& type) {
    // Only the exact names "G", "VSM" and "RP" pass.
    auto found = testingUseCaseTypeFromName(json.get<std::string>());
    if (!found) throw nlohmann::json::type_error::create(302, "unknown testing use case", &json);
    type = *found;
}

}  // namespace mervane::certificates::entity
