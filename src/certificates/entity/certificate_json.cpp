/*
 * Writes certificates as JSON objects whose members depend on the view asked for. Both entry
 * points, toJson and appendJson, collect the members in a JsonMembers through writeMembers and
 * then output them. The writeMembers of a derived class runs its base's version first and then
 * adds its own members; VirtualCertificate also erases many of the inherited ones in between. A
 * Writer compares each member's view list with the current view, and the add overloads choose the
 * JSON form from the C++ type.
 */
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/status_name_mapper.hpp"
#include "certificates/entity/time_text.hpp"
#include "certificates/entity/virtual_certificate.hpp"
#include "common/control/json_members.hpp"

namespace mervane::certificates::entity {

namespace {

using View = CertificatesView;

// These lists decide who sees a member. For example, subject uses kMDS and is missing in
// SelectionEnhancedRightsView, while issuer uses kAll and appears there. Moving a member to
// another list changes the JSON that clients of those views receive.
constexpr std::initializer_list<View> kAll{View::Management, View::Detail, View::SelectionView,
                                           View::SelectionEnhancedRightsView};
constexpr std::initializer_list<View> kMDS{View::Management, View::Detail, View::SelectionView};
constexpr std::initializer_list<View> kMD{View::Management, View::Detail};
constexpr std::initializer_list<View> kD{View::Detail};
constexpr std::initializer_list<View> kSE{View::SelectionView, View::SelectionEnhancedRightsView};
constexpr std::initializer_list<View> kM{View::Management};

bool in(View view, std::initializer_list<View> views) {
    for (View v : views) {
        if (v == view) return true;
    }
    return false;
}

using common::control::JsonMembers;

// One overload for each kind of value, so that Writer can pass a field on without knowing its
// type. A field of a new type needs an overload here.
void add(JsonMembers& members, const char* name, const std::string& value) { members.text(name, value); }
void add(JsonMembers& members, const char* name, bool value) { members.boolean(name, value); }
void add(JsonMembers& members, const char* name, std::int64_t value) { members.integer(name, value); }
void add(JsonMembers& members, const char* name, std::int32_t value) { members.integer(name, value); }
void add(JsonMembers& members, const char* name, const DateTime& value) {
    members.text(name, time_text::isoText(value));
}
void add(JsonMembers& members, const char* name, const std::vector<std::string>& values) {
    members.texts(name, values);
}
// Takes part only for types that have a name() function, which supplies the JSON text. The
// parameter is called key because one called name would hide that function in the body.
template <class Enum, class = decltype(name(std::declval<Enum>()))>
void add(JsonMembers& members, const char* key, Enum value) {
    members.text(key, std::string_view(name(value)));
}
// An empty optional is written as null, so the member stays visible in its views. The inner call
// picks the overload for the contained type; one for a basic type has to be declared above this
// template to be found.
template <class T>
void add(JsonMembers& members, const char* name, const std::optional<T>& value) {
    if (value)
        add(members, name, *value);
    else
        members.null(name);
}

// Writes a member only in its views; a folder node erases the members it hides.
class Writer {
public:
    // Keeps a reference to the members, so a Writer must not outlive them. Here each one is a
    // local of a writeMembers call.
    Writer(JsonMembers& members, View view) : members_(members), view_(view) {}
    template <class T>
    void put(const char* name, std::initializer_list<View> views, const T& field) {
        if (in(view_, views)) add(members_, name, field);
    }
    // A member computed only for the views that show it.
    template <class F>
    void make(const char* name, std::initializer_list<View> views, F&& compute) {
        // The return type of the callable selects the add overload, so a getter returning an empty
        // optional gives null. In other views the callable does not run at all, which saves the
        // getter's work.
        if (in(view_, views)) add(members_, name, compute());
    }

private:
    JsonMembers& members_;
    View view_;
};

}  // namespace

nlohmann::json Certificate::toJson(CertificatesView view, const CertificateJsonOptions& options) const {
    JsonMembers members;
    writeMembers(members, view, options);
    return members.toJson();
}

// Appends to out without clearing it, so a caller can build a list of certificates in one string
// and reuse scratch for each.
void Certificate::appendJson(std::string& out, JsonMembers& scratch, CertificatesView view,
                             const CertificateJsonOptions& options) const {
    // Without this, members left from the previous certificate could end up in this one's object.
    scratch.clear();
    writeMembers(scratch, view, options);
    scratch.appendTo(out);
}

// The options are unused at this level; they matter only to the derived versions. The names are
// the keys seen by clients, and VirtualCertificate erases some of them by the same spelling, so a
// rename has to be made in both places.
void Certificate::writeMembers(JsonMembers& members, CertificatesView view,
                               const CertificateJsonOptions&) const {
    Writer w(members, view);
    // Values that come from a getter use make, while plain fields use put, which only needs a
    // reference to them.
    w.make("id", kAll, [&] { return getEntityId(); });
    w.put("subject", kMDS, x509.subject);
    w.put("serialNo", kMDS, x509.serialNo);
    w.put("uniqueECUID", kMDS, extensions.uniqueECUID);
    w.put("specialECU", kMDS, extensions.specialECU);
    w.make("subjectKeyIdentifier", kMDS, [&] { return getSubjectKeyIdentifier(); });
    w.put("nonce", kMDS, extensions.nonce);
    w.put("userRole", kMDS, extensions.userRole);
    w.put("issuer", kAll, x509.issuer);
    w.put("baseCertificateID", kAll, x509.baseCertificateID);
    w.put("services", kAll, extensions.services);
    w.put("targetSubjectKeyIdentifier", kAll, extensions.targetSubjectKeyIdentifier);
    w.put("targetVIN", kAll, extensions.targetVIN);
    w.put("targetECU", kAll, extensions.targetECU);
    w.put("signature", kMD, x509.signature);
    w.put("subjectPublicKey", kMD, x509.subjectPublicKey);
    w.put("issuerSerialNumber", kMD, store.issuerSerialNumber);
    w.make("authorityKeyIdentifier", kMD, [&] { return getAuthorityKeyIdentifier(); });
    w.make("type", kMD, [&] { return getType(); });
    w.make("state", kMD, [&] { return getState(); });
    w.put("pkiState", kMD, store.pkiState);
    w.put("validFrom", kMD, x509.validFrom);
    w.put("validTo", kMD, x509.validTo);
    w.make("hasChildren", kMD, [&] { return hasChildren(); });
    w.put("parentId", kMD, display.parentId);
    w.put("validityStrengthColor", kMD, display.validityStrengthColor);
    w.make("zkNo", kMD, [&] { return getZkNo(); });
    w.make("ecuPackageTs", kMD, [&] { return getEcuPackageTs(); });
    w.put("linkCertTs", kMD, extensions.linkCertTs);
    w.put("version", kD, x509.version);
    w.put("algorithmIdentifier", kD, x509.algorithmIdentifier);
    w.put("prodQualifier", kD, extensions.prodQualifier);
    w.put("keyUsageText", kD, display.keyUsageText);
    w.put("basicConstraintsText", kD, display.basicConstraintsText);
    w.make("pkirole", kMD, [&] { return getPKIRole(); });
    w.make("secOCISCert", kMD, [&] { return isSecOCISCert(); });
    w.put("optimisticLockingVersion", kAll, store.optimisticLockingVersion);
    w.put("enrollmentId", kAll, store.enrollmentId);
    w.put("targetPublicKey", kAll, extensions.targetPublicKey);
}

void MervaneCertificate::writeMembers(JsonMembers& members, CertificatesView view,
                                      const CertificateJsonOptions& options) const {
    Certificate::writeMembers(members, view, options);
    Writer w(members, view);
    w.put("activeForTesting", kMD, workstation.activeForTesting);
    // With a label mapper in the options, the stored status is translated by it; without one the
    // member shows what getStatus() returns.
    w.make("status", kMD, [&] {
        return options.statusLabels ? options.statusLabels->getMappedStatus(workstation.storedStatus)
                                    : getStatus();
    });
    // The outer test leaves the member out when the field is unset, whereas put would write it as
    // null. The dereference in the callable relies on this test.
    if (display.forVsmSimulation) w.make("forVsmSimulation", kM, [&] { return *display.forVsmSimulation; });
    w.put("pkiKnown", kMD, workstation.pkiKnown);
    // Without a describe function the member is still written in both selection views, as null.
    w.make("description", kSE, [&] { return options.describe ? (*options.describe)(*this) : std::nullopt; });
    w.make("validToDateTime", kSE, [&] { return getValidToDateTime(); });
}

// The order matters: the base has to write its members before they can be erased, and the node's
// own members follow last.
void VirtualCertificate::writeMembers(JsonMembers& members, CertificatesView view,
                                      const CertificateJsonOptions& options) const {
    MervaneCertificate::writeMembers(members, view, options);
    // The list is applied in each view, also where the base did not write a name, as with
    // signature in the selection views. Names not listed, such as id, subject, type, state and
    // parentId, stay as the base wrote them. A member newly added to a base class therefore shows
    // up on folder nodes unless it is listed here.
    for (const char* hidden : {"serialNo",
                               "nonce",
                               "uniqueECUID",
                               "signature",
                               "specialECU",
                               "subjectPublicKey",
                               "baseCertificateID",
                               "subjectKeyIdentifier",
                               "issuerSerialNumber",
                               "services",
                               "targetSubjectKeyIdentifier",
                               "targetVIN",
                               "userRole",
                               "targetECU",
                               "validFrom",
                               "validTo",
                               "issuer",
                               "validityStrengthColor",
                               "activeForTesting",
                               "status",
                               "secOCISCert",
                               "pkirole"}) {
        members.erase(hidden);
    }
    Writer w(members, view);
    // The totals and the child ids are meant for the Management view alone; in the others a folder
    // node has only the inherited members that are left.
    w.put("totalCerts", kM, totalCerts_);
    w.put("certsWithPrivateKey", kM, certsWithPrivateKey_);
    w.put("certsWithoutPrivateKey", kM, certsWithoutPrivateKey_);
    w.put("childrenIds", kM, childrenIds_);
}

}  // namespace mervane::certificates::entity
