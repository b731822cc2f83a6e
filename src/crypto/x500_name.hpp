#pragma once

// Distinguished names: read from DER, parsed from RFC 4514 text, written as RFC 2253 text and as
// the X.500 text in stored order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/asn1.hpp"

namespace mervane::crypto {

using common::control::Bytes;

struct AttributeTypeAndValue {
    asn1::Oid type;
    asn1::Element value;  // the AttributeValue element as encoded
};

using RelativeDistinguishedName = std::vector<AttributeTypeAndValue>;

class X500Name {
public:
    X500Name() = default;
    // From a Name element (SEQUENCE OF SET OF AttributeTypeAndValue). Throws Asn1Exception.
    static X500Name fromElement(const asn1::Element& name);
    static X500Name fromDer(std::span<const std::uint8_t> der);
    // RFC 4514 string syntax; RDNs keep the written order (no reversal). Values are UTF8String,
    // except C, SERIALNUMBER, DN qualifier and telephone number (PrintableString), E and DC
    // (IA5String) and date of birth (GeneralizedTime); "#hex" values are taken as DER.
    // Throws ArgumentError on a malformed text.
    static X500Name parse(std::string_view text);

    const std::vector<RelativeDistinguishedName>& rdns() const noexcept { return rdns_; }
    bool empty() const noexcept { return rdns_.empty(); }
    Bytes getEncoded() const;

    // RFC 2253: RDNs in reverse order, keywords CN C L ST O OU STREET DC UID only, other types as
    // dotted OID with "#" and the hex DER of the value; string values escaped as the RFC says.
    std::string toRfc2253() const;
    // X.500 text in the stored order with the common keywords (CN, C, O, OU, L, ST, SERIALNUMBER,
    // E, DC, UID, STREET, T, SURNAME, GIVENNAME, ...) separated by ",".
    std::string toString() const;
    // Value text of the first attribute of that type, or nullopt.
    std::optional<std::string> firstValue(const asn1::Oid& type) const;

    friend bool operator==(const X500Name& a, const X500Name& b) { return a.getEncoded() == b.getEncoded(); }

private:
    std::vector<RelativeDistinguishedName> rdns_;
    Bytes encoded_;
};

}  // namespace mervane::crypto
