/*
 * Opens a PFX and hands its bags to the caller's callbacks. openPfx decodes the outer structure
 * and has the MAC checked if there is one; walkSafes then decodes the inner safes, calls decrypt
 * for each encrypted one and passes the bags on through walkBags. Callbacks can take a bag apart
 * with shroudedKeyOf, certificateOf and readBagAttributes. The elements they receive belong to
 * trees that live only during the walk, so a reader must copy what it keeps.
 */
#include "provider/pkcs12/pfx_safes.hpp"

#include <iostream>

#include "provider/pkcs12/oids.hpp"
#include "provider/pkcs12/pkcs12_object.hpp"

namespace mervane::provider::pkcs12 {

namespace asn1 = crypto::asn1;
using crypto::IOFailure;

namespace {

const asn1::DecodeOptions kBer{asn1::Encoding::Ber};

// The bags of one safe: each taken by the reader or reported and skipped.
void walkBags(const asn1::Element& bags, const char* skipped,
              const std::function<bool(const asn1::Element&, const std::string&)>& take) {
    expectSequence(bags, 0, "safe contents");
    for (const asn1::Element& bag : bags.children()) {
        // Two elements are required because shroudedKeyOf and certificateOf read child(1), the
        // bag's value; the attributes, a third element, are optional.
        expectSequence(bag, 2, "safe bag");
        const std::string bagId = bag.child(0).asOid().toString();
        if (!take(bag, bagId)) std::cout << skipped << bagId << '\n' << dumpSkippedBag(bag) << std::endl;
    }
}

}  // namespace

// Does not return, so code after a null check that ends here may use the pointer.
void malformed(const std::string& what) { throw IOFailure("malformed PKCS#12 data: " + what); }

// Returns the element it was given, so a check can wrap an expression; the result lives no longer
// than that element.
const asn1::Element& expectSequence(const asn1::Element& e, std::size_t minSize, const char* what) {
    if (!e.isSequence() || e.size() < minSize) malformed(std::string(what) + " is not the expected SEQUENCE");
    return e;
}

std::string oidOf(const asn1::Element& algorithmIdentifier) {
    if (!algorithmIdentifier.isSequence() || algorithmIdentifier.size() < 1)
        malformed("algorithm identifier");
    return algorithmIdentifier.child(0).asOid().toString();
}

OpenedPfx openPfx(ByteView input, const std::string& password, MacRules rules) {
    // 0x30 is the tag byte of a SEQUENCE. Testing it first gives input of another kind its own
    // message rather than a decoding error.
    if (input.empty() || input[0] != 0x30) throw IOFailure("stream does not represent a PKCS12 key store");
    std::size_t consumed = 0;
    OpenedPfx opened{asn1::decodePrefix(input, consumed, kBer)};
    const asn1::Element& pfx = expectSequence(opened.pfx, 2, "PFX");
    if (pfx.child(0).asInt64() != 3) throw IOFailure("wrong version for PFX PDU");
    const asn1::Element& authSafe = expectSequence(pfx.child(1), 1, "authSafe");
    const std::string contentType = authSafe.child(0).asOid().toString();
    const asn1::Element* content = authSafe.findContext(0);
    // The MAC is the optional third element; without one, emptyPasswordVariant keeps its initial
    // false.
    if (pfx.size() >= 3) {
        if (content == nullptr) malformed("authSafe without content");
        opened.emptyPasswordVariant = verifyPfxMac(pfx.child(2), content->explicitInner().asOctetString(),
                                                   password, rules == MacRules::KeyStore);
    }
    opened.holdsSafes = contentType == oids::data;
    return opened;
}

void walkSafes(const OpenedPfx& opened, const SafeVisitor& visitor) {
    if (!opened.holdsSafes) return;
    const asn1::Element* content = opened.pfx.child(1).findContext(0);
    if (content == nullptr) malformed("authSafe without content");
    // The safes are encoded inside an octet string, so they need a decode of their own.
    const asn1::Element safes = asn1::decode(content->explicitInner().asOctetString(), kBer);
    expectSequence(safes, 0, "authenticated safe");
    for (const asn1::Element& info : safes.children()) {
        expectSequence(info, 1, "content info");
        const std::string type = info.child(0).asOid().toString();
        const asn1::Element* body = info.findContext(0);
        if (type == oids::data) {
            if (body == nullptr) malformed("data content info without content");
            walkBags(asn1::decode(body->explicitInner().asOctetString(), kBer), "extra in data ",
                     visitor.plainBag);
        } else if (type == oids::encryptedData) {
            if (body == nullptr) malformed("encrypted data content info without content");
            const asn1::Element& encryptedData = expectSequence(body->explicitInner(), 2, "encrypted data");
            const asn1::Element& encryptedContentInfo =
                expectSequence(encryptedData.child(1), 2, "encrypted content info");
            const asn1::Element* encrypted = encryptedContentInfo.findContext(0);
            if (encrypted == nullptr) malformed("encrypted data without content");
            // This [0] is implicitly tagged, unlike the explicit one around the content, so it has
            // to be read as an OCTET STRING through asImplicit.
            const EncryptedSafe safe{info, encryptedData, encryptedContentInfo.child(1),
                                     encrypted->asImplicit(asn1::tag::OctetString).asOctetString()};
            // Each safe is decrypted and its bags delivered before the next one is touched. A
            // callback left unset throws std::bad_function_call as soon as a file needs it.
            walkBags(asn1::decode(visitor.decrypt(safe), kBer), "extra in encryptedData ",
                     visitor.encryptedBag);
        } else {
            std::cout << "extra " << type << '\n'
                      << "extra " << (body != nullptr ? body->dump() : std::string("(no content)"))
                      << std::endl;
        }
    }
}

// The returned algorithm is a reference into the bag's tree, so the result must not outlive the
// bag.
ShroudedKey shroudedKeyOf(const asn1::Element& bag) {
    const asn1::Element& info = expectSequence(bag.child(1).explicitInner(), 2, "encrypted private-key info");
    return {info.child(0), info.child(1).asOctetString()};
}

Bytes certificateOf(const asn1::Element& bag) {
    const asn1::Element& certBag = expectSequence(bag.child(1).explicitInner(), 2, "certificate bag");
    const std::string certId = certBag.child(0).asOid().toString();
    // Another certificate type throws instead of being reported and skipped, so from inside a
    // callback it ends the whole walk.
    if (certId != oids::x509Certificate)
        throw crypto::RuntimeFailure("Unsupported certificate type: " + certId);
    const asn1::Element* value = certBag.findContext(0);
    if (value == nullptr) malformed("certificate bag without value");
    return value->explicitInner().asOctetString();
}

// A bag of two elements has no attributes and gives no names. Only the first value of each set is
// read. Without a target no conflict is detected, and a repeated name replaces the earlier one.
BagNames readBagAttributes(const asn1::Element& bag, BagAttributes* target, bool skipEmptySets) {
    BagNames names;
    if (bag.size() < 3) return names;
    const asn1::Element& set = bag.child(2);
    if (!set.isSet()) malformed("bag attributes are not a SET");
    for (const asn1::Element& attribute : set.children()) {
        if (!attribute.isSequence() || attribute.size() < 2) malformed("bag attribute");
        const std::string oid = attribute.child(0).asOid().toString();
        const asn1::Element& values = attribute.child(1);
        if (!values.isSet()) malformed("bag attribute values are not a SET");
        const bool emptySet = values.size() == 0;
        if (emptySet && skipEmptySets) continue;
        if (!emptySet && target != nullptr) {
            const Bytes value = values.child(0).encodedBytes();
            // Whole encodings are compared, tag and length included; an identical repeat is
            // accepted and stored once.
            if (const Bytes* existing = target->get(oid)) {
                if (*existing != value)
                    throw IOFailure("attempt to add existing attribute with different value");
            } else {
                target->set(oid, value);
            }
        }
        if (oid == oids::friendlyName) {
            names.friendlyName = emptySet ? std::string("nullAttr") : readBmpString(values.child(0));
        } else if (oid == oids::localKeyId) {
            names.localKeyId =
                emptySet ? std::nullopt : std::optional<Bytes>(values.child(0).asOctetString());
        }
    }
    return names;
}

}  // namespace mervane::provider::pkcs12
