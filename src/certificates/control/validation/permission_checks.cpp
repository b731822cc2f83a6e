/*
 * Decides whether a downloaded permission is usable by walking its fields in a fixed order and
 * appending to one shared list of reasons; an empty list means acceptance. Length checks built for
 * single request values are reused with the throwing output, so a refusal arrives as an exception
 * that becomes a reason. Numbers held as text go through one wide decoder and are then narrowed to
 * the range the caller needs. The validate template in the header copies the fields, calls reasons
 * and passes a non-empty list to recordRejection.
 */
#include "certificates/control/validation/permission_checks.hpp"

#include <limits>

#include "certificates/control/validation/field_checks.hpp"
#include "certificates/control/validation/duration_parser.hpp"
#include "certificates/control/validation/validation_text.hpp"
#include "certificates/entity/pki_role.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::control::validation {

using common::control::Level;

namespace {

constexpr std::string_view kClassName = "PermissionsValidator";

using SingleCheck = void (*)(const common::control::MetadataManager&, common::control::Logger&,
                             ValidationFailureOutput&, const std::string&);

// Each element through the single-value check with the throwing output; a refused element is
// named unescaped in its reason.
void elements(const permission::Texts& list, SingleCheck check, std::string_view key,
              std::vector<std::string>& reasons, common::control::Logger& logger,
              const common::control::MetadataManager& m) {
    // An absent list breaks no rule, and neither does an empty one, because reasons come from
    // elements only.
    if (!list) return;
    for (const auto& element : *list) {
        try {
            // The throwing output turns a refusal into an exception, so one bad element is caught
            // here and the loop still reaches the elements after it. Errors outside the
            // KAVROException family are not caught and leave the function.
            check(m, logger, ValidationFailureOutput::outputFailureWithThrow(), element);
        } catch (const common::control::KAVROException& e) {
            logger.logToFile(Level::FINEST, kClassName, e.getMessage(), &e);
            reasons.push_back(m.getEnglishMessage(key, {element}));
        }
    }
}

void targetEcus(const permission::Texts& list, std::vector<std::string>& reasons,
                common::control::Logger& logger, const common::control::MetadataManager& m) {
    elements(list, &fields::isTargetECULengthCorrentSingle, "invalidInputForTargetECU", reasons, logger, m);
}

void targetVins(const permission::Texts& list, std::vector<std::string>& reasons,
                common::control::Logger& logger, const common::control::MetadataManager& m) {
    elements(list, &fields::isTargetVINLengthCorrectSingle, "invalidInputForTargetVIN", reasons, logger, m);
}

// Parses the sign, then the radix prefix, then the digits, gathering the magnitude in 64 bits so
// that the lowest 32-bit number can be negated without overflow. "-0x80" gives -128 and "#1F"
// gives 31.
std::optional<std::int64_t> decodeWide(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    int radix = 10;
    if (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") {
        radix = 16;
        i += 2;
    } else if (text.substr(i, 1) == "#") {
        radix = 16;
        // A leading zero means octal only when something follows it, so "0" stays a decimal zero,
        // "010" is 8, and "08" is refused because 8 is no octal digit.
        i += 1;
    } else if (text.substr(i, 1) == "0" && text.size() > i + 1) {
        radix = 8;
        i += 1;
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is refused here.
    if (i >= text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * radix + digit;
        // Stopping just past 2^32 keeps a long digit string from overflowing: the value before
        // each step is at most 2^32, so times 16 plus 15 still fits. The callers apply the exact
        // range.
        if (value > (std::int64_t{1} << 32)) return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<std::int32_t> permission::decodeInt(std::string_view text) {
    const auto wide = decodeWide(text);
    if (!wide || *wide < std::numeric_limits<std::int32_t>::min() ||
        *wide > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*wide);
}

std::optional<std::int8_t> permission::decodeByte(std::string_view text) {
    const auto wide = decodeWide(text);
    // The range is that of a signed byte, so "127" and "-0x80" decode, while "0x80" is 128 and is
    // refused.
    if (!wide || *wide < -128 || *wide > 127) return std::nullopt;
    return static_cast<std::int8_t>(*wide);
}

bool permission::isServiceId(std::string_view id) {
    // Needs a lowercase "0x" and at least one hex digit of either case; "0x1F" passes, "0x" and
    // "0X1F" do not. There is no upper length limit.
    if (id.size() < 3 || id.substr(0, 2) != "0x") return false;
    for (char c : id.substr(2)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::vector<std::string> permission::reasons(const PermissionFields& fields, common::control::Logger& logger,
                                             const common::control::MetadataManager& m) {
    std::vector<std::string> found;

    // The role is mandatory: absent, empty, undecodable and unknown values all end in the same
    // single reason.
    const auto role = fields.pkiRole && !fields.pkiRole->empty() ? decodeInt(*fields.pkiRole) : std::nullopt;
    if (!role || !entity::pki_role::ROLES().contains(*role))
        found.push_back(m.getEnglishMessage("invalidPKIRole"));

    // The user role is optional, so an empty one is skipped; one that is present must decode to 1
    // through 8.
    if (!text::isEmpty(fields.userRole)) {
        const auto code = decodeByte(*fields.userRole);
        if (!code || *code < 1 || *code > 8) found.push_back(m.getEnglishMessage("invalidUserRole"));
    }

    targetEcus(fields.targetECU, found, logger, m);
    targetVins(fields.targetVIN, found, logger, m);

    // Starts as false so that a missing renewal is rejected just like one the parser refuses; only
    // a completed parse sets it.
    bool renewalValid = false;
    if (!text::isEmpty(fields.renewal)) {
        try {
            DurationParser::parse(*fields.renewal);
            renewalValid = true;
        } catch (const DurationParseException& e) {
            logger.logToFile(Level::FINEST, kClassName, e.what(), &e);
        }
    }
    if (!renewalValid) found.push_back(m.getEnglishMessage("invalidRenewal"));

    elements(fields.uniqueECUID, &validation::fields::isUniqueECUIDLengthCorrectSingle,
             "invalidInputForUniqueECUID", found, logger, m);

    // Entries of services go through the same ECU and VIN checks as the top-level lists, and their
    // reasons do not say which entry they came from.
    if (fields.services) {
        for (const auto& entry : *fields.services) {
            targetEcus(entry.targetECU, found, logger, m);
            targetVins(entry.targetVIN, found, logger, m);
            // Absent service ids skip only the id check, since the entry's targets have already
            // been checked.
            if (!entry.serviceIds) continue;
            for (const auto& id : *entry.serviceIds)
                if (!isServiceId(id)) found.push_back(m.getEnglishMessage("invalidInputForServiceId", {id}));
        }
    }
    return found;
}

void permission::detail::recordRejection(const std::string& permissionText,
                                         const std::vector<std::string>& reasons,
                                         common::control::Logger& logger) {
    std::string joined;
    // Reasons are joined without a separator, so any spacing has to come from the message texts.
    for (const auto& r : reasons) joined += r;
    logger.log(Level::WARNING, "000317X",
               "Ignoring invalid permission: " + permissionText + " Reason: " + joined,
               std::string(kClassName));
}

}  // namespace mervane::certificates::control::validation
