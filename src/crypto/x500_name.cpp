/*
 * Reads X.500 names from DER, parses them from text and writes them as text in two orders. Each
 * way of building a name from input ends in fromElement, which checks the structure and takes the
 * attribute list and the encoded bytes from the same element; parse therefore builds DER and
 * decodes it again. The list feeds text output and lookups, while the bytes serve getEncoded and,
 * through it, operator==. One keyword table links both directions: typeOf maps names to
 * identifiers, avaText maps them back.
 */
#include "crypto/x500_name.hpp"

#include <algorithm>
#include <cctype>

#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"

namespace mervane::crypto {

namespace {

namespace ascii = common::control::ascii;
namespace hex = common::control::hex;

struct Keyword {
    std::string_view name;
    std::string_view oid;
    bool rfc2253;
};

// The first name of an identifier is the one written; the rest are accepted when parsing.
const Keyword kKeywords[] = {
    {"CN", "2.5.4.3", true},
    {"C", "2.5.4.6", true},
    {"L", "2.5.4.7", true},
    {"ST", "2.5.4.8", true},
    {"O", "2.5.4.10", true},
    {"OU", "2.5.4.11", true},
    {"STREET", "2.5.4.9", true},
    {"DC", "0.9.2342.19200300.100.1.25", true},
    {"UID", "0.9.2342.19200300.100.1.1", true},
    {"T", "2.5.4.12", false},
    {"SERIALNUMBER", "2.5.4.5", false},
    {"SURNAME", "2.5.4.4", false},
    {"GIVENNAME", "2.5.4.42", false},
    {"INITIALS", "2.5.4.43", false},
    {"GENERATION", "2.5.4.44", false},
    {"DN", "2.5.4.46", false},
    {"PSEUDONYM", "2.5.4.65", false},
    {"POSTALCODE", "2.5.4.17", false},
    {"TELEPHONENUMBER", "2.5.4.20", false},
    {"NAME", "2.5.4.41", false},
    {"UNIQUEIDENTIFIER", "2.5.4.45", false},
    {"BUSINESSCATEGORY", "2.5.4.15", false},
    {"ORGANIZATIONIDENTIFIER", "2.5.4.97", false},
    {"E", "1.2.840.113549.1.9.1", false},
    {"EMAILADDRESS", "1.2.840.113549.1.9.1", false},
    {"DATEOFBIRTH", "1.3.6.1.5.5.7.9.1", false},
    {"S", "2.5.4.8", false},
    {"SN", "2.5.4.5", false},
};

const Keyword* keywordForOid(const std::string& oid) {
    for (const auto& k : kKeywords)
        if (k.oid == oid) return &k;
    return nullptr;
}

std::string escapeValue(const std::string& value, bool escapeEquals) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
                       (escapeEquals && c == '=');
        // A leading '#' would be read back as hex DER, and outer spaces would be trimmed by parse.
        // The conditions are joined by ||, so a value of one space meets two of them and still
        // gets one backslash.
        if (special || (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' '))
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Writes one attribute as keyword=text or, failing that, as OID=#hex. For an e-mail address a@b
// stored as IA5String, toString gives "E=a@b"; in RFC 2253 form the keyword is dropped, which also
// rules out plain text, and the result is "1.2.840.113549.1.9.1=#1603614062" (tag 16, length 03,
// three characters).
std::string avaText(const AttributeTypeAndValue& ava, bool rfc2253) {
    std::string oid = ava.type.toString();
    const Keyword* kw = keywordForOid(oid);
    if (rfc2253 && kw && !kw->rfc2253) kw = nullptr;
    std::string out = kw ? std::string(kw->name) : oid;
    out.push_back('=');
    if (kw && asn1::isCharacterString(ava.value)) {
        try {
            out += escapeValue(ava.value.asString(), !rfc2253);
            return out;
        } catch (const asn1::Asn1Exception&) {
            // unreadable string: fall back to the DER form
        }
    }
    out.push_back('#');
    out += hex::lowerHex(ava.value.encoded());
    return out;
}

// ---- RFC 4514 parsing -----------------------------------------------------------------------

[[noreturn]] void badName(std::string_view text) {
    throw ArgumentError("badly formatted directory string: " + std::string(text));
}

// Splits at unescaped, unquoted separators.
std::vector<std::string> splitUnescaped(std::string_view text, char sep, bool alsoSemicolon) {
    std::vector<std::string> parts;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            // Escapes stay in the pieces, because parse splits each piece again at '+' and
            // unescape needs them later: CN=a\,b,O=c gives "CN=a\,b" and "O=c".
            cur.push_back(c);
            cur.push_back(text[++i]);
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == sep || (alsoSemicolon && c == ';'))) {
            parts.push_back(cur);
            cur.clear();
            continue;
        }
        cur.push_back(c);
    }
    if (quoted) badName(text);
    // Added even when empty, so "CN=a,,O=b" or a trailing comma yields an empty piece, which parse
    // refuses for lacking '='.
    parts.push_back(cur);
    return parts;
}

std::string trimSpaces(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') {
        // an escaped trailing space stays
        if (e >= 2 && s[e - 2] == '\\') break;
        --e;
    }
    return std::string(s.substr(b, e - b));
}

std::string unescape(std::string_view raw, std::string_view whole) {
    std::string out;
    std::size_t i = 0;
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    while (i < raw.size()) {
        char c = raw[i];
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= raw.size()) badName(whole);
        int h1 = hex::digitValue(raw[i + 1]);
        int h2 = i + 2 < raw.size() ? hex::digitValue(raw[i + 2]) : -1;
        // Two hex digits stand for one byte: \2C gives 2 * 16 + 12 = 44, a comma. A character
        // outside ASCII takes one escape per UTF-8 byte, as in \C3\A9. Otherwise the next
        // character is taken literally, so \, gives a comma as well.
        if (h1 >= 0 && h2 >= 0) {
            out.push_back(static_cast<char>(h1 * 16 + h2));
            i += 3;
        } else {
            out.push_back(raw[i + 1]);
            i += 2;
        }
    }
    return out;
}

asn1::Oid typeOf(std::string_view rawType, std::string_view whole) {
    std::string t = trimSpaces(rawType);
    if (t.empty()) badName(whole);
    std::string u = ascii::upperCase(t);
    // Both copies lose the prefix: u is compared with the table, t goes to Oid::fromString.
    // "oid.2.5.4.3" and "OID.CN" thus both give 2.5.4.3. For a bare "OID." t is empty, t[0] is the
    // null character and the digit test below refuses it.
    if (u.rfind("OID.", 0) == 0) t = t.substr(4), u = u.substr(4);
    for (const auto& k : kKeywords)
        if (k.name == u) return asn1::Oid::fromString(k.oid);
    if (!std::isdigit(static_cast<unsigned char>(t[0]))) badName(whole);
    return asn1::Oid::fromString(t);
}

// The string type chosen here counts in comparisons, because operator== compares bytes: a parsed
// CN is a UTF8String and does not equal a name read from DER that holds the same letters as
// PrintableString.
Bytes encodeValue(const asn1::Oid& type, const std::string& value) {
    const std::string oid = type.toString();
    if (oid == "2.5.4.6" || oid == "2.5.4.5" || oid == "2.5.4.46" || oid == "2.5.4.20")
        return asn1::encodePrintableString(value);
    if (oid == "1.2.840.113549.1.9.1" || oid == "0.9.2342.19200300.100.1.25")
        return asn1::encodeIa5String(value);
    if (oid == "1.3.6.1.5.5.7.9.1") {
        Bytes raw(value.begin(), value.end());
        Bytes der = asn1::encodeTlv(asn1::TagClass::Universal, false, asn1::tag::GeneralizedTime, raw);
        (void)asn1::decode(der).asTime();  // refuses a malformed date
        return der;
    }
    return asn1::encodeUtf8String(value);
}

}  // namespace

X500Name X500Name::fromElement(const asn1::Element& name) {
    if (!name.isSequence()) throw asn1::Asn1Exception("Name is not a SEQUENCE");
    X500Name out;
    for (const auto& set : name.children()) {
        // An RDN without attributes is refused, and the text writers rely on it: each RDN adds
        // text, so a non-empty out means that a separator is due.
        if (!set.isSet() || set.size() == 0) throw asn1::Asn1Exception("malformed RelativeDistinguishedName");
        RelativeDistinguishedName rdn;
        for (const auto& seq : set.children()) {
            if (!seq.isSequence() || seq.size() != 2)
                throw asn1::Asn1Exception("malformed AttributeTypeAndValue");
            rdn.push_back(AttributeTypeAndValue{seq.child(0).asOid(), seq.child(1)});
        }
        out.rdns_.push_back(std::move(rdn));
    }
    out.encoded_ = name.encodedBytes();
    return out;
}

X500Name X500Name::fromDer(std::span<const std::uint8_t> der) {
    return fromElement(asn1::decode(der, {asn1::Encoding::Ber}));
}

X500Name X500Name::parse(std::string_view text) {
    std::vector<Bytes> rdnDers;
    if (!trimSpaces(text).empty()) {
        for (const auto& rdnText : splitUnescaped(text, ',', true)) {
            std::vector<Bytes> avas;
            for (const auto& avaText : splitUnescaped(rdnText, '+', false)) {
                // Finds the first unescaped '='; later ones belong to the value, so CN=a=b has the
                // value "a=b".
                std::size_t eq = std::string::npos;
                for (std::size_t i = 0; i < avaText.size(); ++i) {
                    if (avaText[i] == '\\') {
                        ++i;
                        continue;
                    }
                    if (avaText[i] == '=') {
                        eq = i;
                        break;
                    }
                }
                if (eq == std::string::npos) badName(text);
                asn1::Oid type = typeOf(std::string_view(avaText).substr(0, eq), text);
                std::string rawValue = trimSpaces(std::string_view(avaText).substr(eq + 1));
                Bytes valueDer;
                if (!rawValue.empty() && rawValue[0] == '#') {
                    Bytes der;
                    if (rawValue.size() % 2 == 0) badName(text);
                    for (std::size_t i = 1; i + 1 < rawValue.size(); i += 2) {
                        int h = hex::digitValue(rawValue[i]), l = hex::digitValue(rawValue[i + 1]);
                        if (h < 0 || l < 0) badName(text);
                        der.push_back(static_cast<std::uint8_t>(h * 16 + l));
                    }
                    try {
                        valueDer = asn1::decode(der).encodedBytes();
                    } catch (const asn1::Asn1Exception&) {
                        badName(text);
                    }
                } else {
                    valueDer = encodeValue(type, unescape(rawValue, text));
                }
                avas.push_back(asn1::encodeSequence({asn1::encodeOid(type), valueDer}));
            }
            rdnDers.push_back(asn1::encodeSet(std::move(avas)));
        }
    }
    return fromElement(asn1::decode(asn1::encodeSequence(rdnDers)));
}

Bytes X500Name::getEncoded() const {
    // A default-constructed name holds no bytes. The empty SEQUENCE returned for it makes it equal
    // to parse("").
    if (encoded_.empty()) return Bytes{0x30, 0x00};
    return encoded_;
}

std::string X500Name::toRfc2253() const {
    std::string out;
    // Only the RDNs are reversed; attributes inside one keep their order. Stored C=DE, O=X+OU=Y,
    // CN=Z is written "CN=Z,O=X+OU=Y,C=DE". Since parse does not reverse, feeding it this text
    // gives the opposite RDN order, whereas toString keeps the stored one.
    for (auto it = rdns_.rbegin(); it != rdns_.rend(); ++it) {
        if (!out.empty()) out.push_back(',');
        for (std::size_t i = 0; i < it->size(); ++i) {
            if (i) out.push_back('+');
            out += avaText((*it)[i], true);
        }
    }
    return out;
}

std::string X500Name::toString() const {
    std::string out;
    for (const auto& rdn : rdns_) {
        if (!out.empty()) out.push_back(',');
        for (std::size_t i = 0; i < rdn.size(); ++i) {
            if (i) out.push_back('+');
            out += avaText(rdn[i], false);
        }
    }
    return out;
}

// Searches in stored order and stops at the first attribute of the type, even if it is no
// character string; that one comes back as '#' and hex DER. Text is returned without escapes,
// unlike in toString.
std::optional<std::string> X500Name::firstValue(const asn1::Oid& type) const {
    for (const auto& rdn : rdns_)
        for (const auto& ava : rdn)
            if (ava.type == type) {
                if (asn1::isCharacterString(ava.value)) return ava.value.asString();
                return "#" + hex::lowerHex(ava.value.encoded());
            }
    return std::nullopt;
}

}  // namespace mervane::crypto
