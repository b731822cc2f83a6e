/*
 * Describes for the entity manager how certificates, manifest data and permissions map to table
 * rows: each column pairs a getter for saving with a setter for loading, and hooks finish a loaded
 * object or prepare its removal. The entityMeta specializations at the end build each description
 * once, on first use, and then hand out the same constant object. Descriptions name each other
 * through functions called later, so cyclic links do not matter while building;
 * MervaneCertificate's alone is derived directly from another. User lookup, model log and load
 * hook come from the entity manager's bindings and may be absent.
 */
#include "certificates/repository/entity_mappings.hpp"

#include <mutex>
#include <vector>

#include "certificates/entity/key_usage.hpp"

namespace mervane::certificates::repository {

using namespace entity;
using db::EntityList;
using db::EntityManager;
using db::EntityMeta;
using db::EntityMetaBuilder;
using db::OwnedCollection;
using db::Value;

namespace {

// Turns a stored text into an enum value with the given lookup. NULL never reaches `fromName`,
// which gets a plain string reference and so needs a text to look at; the result for NULL is an
// empty optional, and the caller decides whether that stays empty or becomes a default.
template <class Enum, class FromName>
std::optional<Enum> enumFrom(const std::optional<std::string>& text, FromName fromName) {
    if (!text) return std::nullopt;
    return fromName(*text);
}

// Both overloads give null for a certificate that is not a MervaneCertificate, because a pointer
// cast reports failure that way instead of throwing. Callers have to test the result before they
// touch subclass data.
MervaneCertificate* mervane(Certificate& c) { return dynamic_cast<MervaneCertificate*>(&c); }
const MervaneCertificate* mervane(const Certificate& c) {
    return dynamic_cast<const MervaneCertificate*>(&c);
}

// A NULL column becomes an absent list and is not passed to the decoder, so that "no list stored"
// stays apart from whatever a stored value decodes to.
OptTextList decodeList(const std::optional<Bytes>& stored) {
    if (!stored) return std::nullopt;
    return text_list::decode(*stored);
}
// The counterpart of decodeList: an absent list is written as NULL, while a list that is present
// but empty still goes through the encoder and gives a stored value.
std::optional<Bytes> encodeList(const OptTextList& list) {
    if (!list) return std::nullopt;
    return text_list::encode(*list);
}

// Builds the mapping of R_CERTIFICATE, which holds the columns of the base class and of the stored
// subclass in one table. Some getters ask a method of the certificate (key identifiers, type,
// state, user id) while their setters fill a separate stored field, so the value written on a save
// is the one the method answers then, not necessarily the text that was read.
EntityMeta buildCertificateMeta() {
    EntityMetaBuilder<Certificate> b("Certificate", "R_CERTIFICATE");
    using S = std::optional<std::string>;
    // In each entry the first lambda reads the property for writing to the column and the second
    // takes the column's value into the object. The setters receive their text by value and move
    // it on, so a long text is not copied again. The version entry refers to the integer property
    // by its name, so the two names have to stay the same.
    b.text(
         "subject", "F_SUBJECT", 64, [](const Certificate& c) { return c.x509.subject; },
         [](Certificate& c, S v) { c.x509.subject = std::move(v); })
        .integer(
            "optimisticLockingVersion", "F_OPTIMISTIC_LOCKING_VERSION",
            [](const Certificate& c) { return c.store.optimisticLockingVersion; },
            [](Certificate& c, std::optional<std::int64_t> v) { c.store.optimisticLockingVersion = v; })
        .version("optimisticLockingVersion")
        .text(
            "issuer", "F_ISSUER", 50, [](const Certificate& c) { return c.x509.issuer; },
            [](Certificate& c, S v) { c.x509.issuer = std::move(v); })
        .text(
            "serialNo", "F_SERIAL_NO", 100, [](const Certificate& c) { return c.x509.serialNo; },
            [](Certificate& c, S v) { c.x509.serialNo = std::move(v); })
        .text(
            "signature", "F_SIGNATURE", std::nullopt, [](const Certificate& c) { return c.x509.signature; },
            [](Certificate& c, S v) { c.x509.signature = std::move(v); })
        .text(
            "version", "F_VERSION", 20, [](const Certificate& c) { return c.x509.version; },
            [](Certificate& c, S v) { c.x509.version = std::move(v); })
        .text(
            "uniqueECUID", "F_ECU_ID", std::nullopt,
            [](const Certificate& c) { return c.extensions.uniqueECUID; },
            [](Certificate& c, S v) { c.extensions.uniqueECUID = std::move(v); })
        .text(
            "specialECU", "F_SPECIAL_ECU", 30, [](const Certificate& c) { return c.extensions.specialECU; },
            [](Certificate& c, S v) { c.extensions.specialECU = std::move(v); })
        .text(
            "subjectPublicKey", "F_SUBJECT_PUBLIC_KEY", 150,
            [](const Certificate& c) { return c.x509.subjectPublicKey; },
            [](Certificate& c, S v) { c.x509.subjectPublicKey = std::move(v); })
        .text(
            "baseCertificateID", "F_BASE_CERTIFICATE_ID", 255,
            [](const Certificate& c) { return c.x509.baseCertificateID; },
            [](Certificate& c, S v) { c.x509.baseCertificateID = std::move(v); })
        .text(
            "subjectKeyIdentifier", "F_SUBJECT_KEY_IDENTIFIER", 120,
            [](const Certificate& c) { return c.getSubjectKeyIdentifier(); },
            [](Certificate& c, S v) { c.x509.storedSubjectKeyIdentifier = std::move(v); })
        .blob(
            "keyUsage", "F_KEY_USAGE", 50,
            [](const Certificate& c) -> std::optional<Bytes> {
                // A certificate without key usage is written as NULL; an existing bit list is
                // encoded even when it is empty.
                if (!c.x509.keyUsage) return std::nullopt;
                return encodeKeyUsage(*c.x509.keyUsage);
            },
            [](Certificate& c, std::optional<Bytes> v) {
                // The decoded bits are wrapped in an optional by name because the two branches of
                // the conditional need a common type: a plain vector and nullopt have none, and
                // the line would not compile.
                c.x509.keyUsage = v ? std::optional<std::vector<bool>>(decodeKeyUsage(*v)) : std::nullopt;
            })
        .text(
            "basicConstraints", "F_BASIC_CONSTRAINTS", 255,
            [](const Certificate& c) { return c.x509.basicConstraints; },
            [](Certificate& c, S v) { c.x509.basicConstraints = std::move(v); })
        .text(
            "issuerSerialNumber", "F_ISSUER_SERIAL_NUMBER", 100,
            [](const Certificate& c) { return c.store.issuerSerialNumber; },
            [](Certificate& c, S v) { c.store.issuerSerialNumber = std::move(v); })
        .text(
            "authorityKeyIdentifier", "F_AUTHORITY_KEY_IDENTIFIER", 120,
            [](const Certificate& c) { return c.getAuthorityKeyIdentifier(); },
            [](Certificate& c, S v) { c.x509.storedAuthorityKeyIdentifier = std::move(v); })
        .text(
            "services", "F_SERVICES", std::nullopt,
            [](const Certificate& c) { return c.extensions.services; },
            [](Certificate& c, S v) { c.extensions.services = std::move(v); })
        .text(
            "nonce", "F_NONCE", 150, [](const Certificate& c) { return c.extensions.nonce; },
            [](Certificate& c, S v) { c.extensions.nonce = std::move(v); })
        .text(
            "algorithmIdentifier", "F_ALGORITHM_IDENTIFIER", 255,
            [](const Certificate& c) { return c.x509.algorithmIdentifier; },
            [](Certificate& c, S v) { c.x509.algorithmIdentifier = std::move(v); })
        .text(
            "prodQualifier", "F_PROD_QUALIFIER", 50,
            [](const Certificate& c) { return c.extensions.prodQualifier; },
            [](Certificate& c, S v) { c.extensions.prodQualifier = std::move(v); })
        .text(
            "targetSubjectKeyIdentifier", "F_TARGET_SUBJECT_KEY_IDENTIFIER", 120,
            [](const Certificate& c) { return c.extensions.targetSubjectKeyIdentifier; },
            [](Certificate& c, S v) { c.extensions.targetSubjectKeyIdentifier = std::move(v); })
        .text(
            "type", "F_CERTIFICATE_TYPE", 100,
            [](const Certificate& c) -> S {
                // Stored as the enum's name, which the setter's lookup must be able to read back:
                // renaming a type's text also changes what existing rows mean.
                if (auto t = c.getType()) return std::string(name(*t));
                return std::nullopt;
            },
            [](Certificate& c, S v) {
                // Fills only the stored type; NULL leaves it empty. The getter does not read this
                // field directly but asks getType().
                c.store.storedType = enumFrom<CertificateType>(v, certificateTypeFromName);
            })
        .reference(
            "parent", "R_CERTIFICATE_PARENT", 36,
            [](const Certificate& c) -> S {
                // The linked object comes before the stored link, so that a parent changed in
                // memory is the one that gets written.
                if (auto p = c.getParent()) return p->getEntityId();
                // A parent no longer held in memory keeps its stored link.
                return c.display.parentId;
            },
            [](EntityManager& em, Certificate& c, S id) {
                // Stays null for a NULL column. setParent is called with it all the same, so the
                // link is set from the row in either case and does not keep an earlier parent.
                CertificatePtr parent;
                if (id)
                    parent =
                        std::dynamic_pointer_cast<Certificate>(em.find(db::entityMeta<Certificate>(), *id));
                // Linking recomputes the issuer serial number; the stored one is kept. A link
                // that the model refuses (no type) still stays set.
                auto stored = c.store.issuerSerialNumber;
                // An exception here must not leave the setter, or one certificate whose link the
                // model refuses would make its whole row unreadable.
                try {
                    c.setParent(parent);
                } catch (const std::exception&) {
                }
                // Placed after the try block so that it runs whether linking succeeded or threw.
                // If the row holds serial number A and linking computes B, the object ends with A
                // again. It also does not depend on the order of the setters: if
                // issuerSerialNumber is set later, that later value simply replaces the one
                // restored here.
                c.store.issuerSerialNumber = std::move(stored);
            })
        .text(
            "targetVIN", "F_TARGET_VIN", std::nullopt,
            [](const Certificate& c) { return c.extensions.targetVIN; },
            [](Certificate& c, S v) { c.extensions.targetVIN = std::move(v); })
        .text(
            "userRole", "F_USER_ROLE", 255, [](const Certificate& c) { return c.extensions.userRole; },
            [](Certificate& c, S v) { c.extensions.userRole = std::move(v); })
        .text(
            "targetECU", "F_TARGET_ECU", std::nullopt,
            [](const Certificate& c) { return c.extensions.targetECU; },
            [](Certificate& c, S v) { c.extensions.targetECU = std::move(v); })
        .text(
            "pkcs10", "F_PKCS10_SIGNATURE", std::nullopt, [](const Certificate& c) { return c.store.pkcs10; },
            [](Certificate& c, S v) { c.store.pkcs10 = std::move(v); })
        .text(
            "state", "F_STATE", 30,
            [](const Certificate& c) -> S {
                // Written from getState(), whereas the setter below fills storedState; an absent
                // state is written as NULL.
                if (auto s = c.getState()) return std::string(name(*s));
                return std::nullopt;
            },
            [](Certificate& c, S v) {
                // As with the type, NULL empties the stored state, and any other text goes through
                // the name lookup.
                c.store.storedState = enumFrom<CertificateState>(v, certificateStateFromName);
            })
        .text(
            "pkiState", "F_PKI_STATE", 31,
            [](const Certificate& c) -> S {
                // This column holds getValue()'s text, not name()'s as type and state do, so it
                // has to be read back with the matching converter and not with enumFrom.
                if (auto s = c.store.pkiState) return std::string(getValue(*s));
                return std::nullopt;
            },
            [](Certificate& c, S v) {
                // The converter is called only for a column that has a value; NULL gives an empty
                // state without asking it.
                c.store.pkiState =
                    v ? std::optional<CertificatePKIState>(pki_state_column::convertToEntityAttribute(v))
                      : std::nullopt;
            })
        .timestamp(
            "validFrom", "F_VALID_FROM", [](const Certificate& c) { return c.x509.validFrom; },
            [](Certificate& c, std::optional<db::Timestamp> v) { c.x509.validFrom = v; })
        .timestamp(
            "validTo", "F_VALID_TO", [](const Certificate& c) { return c.x509.validTo; },
            [](Certificate& c, std::optional<db::Timestamp> v) { c.x509.validTo = v; })
        .reference(
            "user", "F_USER_ID", 36, [](const Certificate& c) { return c.getUserId(); },
            [](EntityManager& em, Certificate& c, S id) {
                // The user is found through a function bound to the entity manager, so this
                // mapping needs no knowledge of how users are stored. The binding is optional.
                const UserBinding* b = em.binding<UserBinding>();
                // The user object is looked up only if the column has a value, a binding exists
                // and its function is set; in every other case the certificate gets a null user.
                // The order of the tests matters, since `b->find` may be read only after `b` is
                // known not to be null.
                c.setUser(id && b != nullptr && b->find ? b->find(em, *id) : nullptr);
                // The id is kept even when no user object was found, so the link is not forgotten
                // where no user lookup is bound. This must come last: the lookup above still reads
                // `id`, and moving it earlier would hand over a string with unspecified content.
                c.store.storedUserId = std::move(id);
            })
        .text(
            "zkNo", "F_ZK_NO", 32, [](const Certificate& c) { return c.extensions.storedZkNo; },
            [](Certificate& c, S v) { c.extensions.storedZkNo = std::move(v); })
        .text(
            "ecuPackageTs", "F_ECU_PACKAGE_TS", 255,
            [](const Certificate& c) { return c.extensions.storedEcuPackageTs; },
            [](Certificate& c, S v) { c.extensions.storedEcuPackageTs = std::move(v); })
        .text(
            "linkCertTs", "F_LINK_CERT_TS", 255, [](const Certificate& c) { return c.extensions.linkCertTs; },
            [](Certificate& c, S v) { c.extensions.linkCertTs = std::move(v); })
        .text(
            "enrollmentId", "F_ENROLLMENT_ID", 50, [](const Certificate& c) { return c.store.enrollmentId; },
            [](Certificate& c, S v) { c.store.enrollmentId = std::move(v); })
        .text(
            "targetPublicKey", "TARGET_PUBLIC_KEY", std::nullopt,
            [](const Certificate& c) { return c.extensions.targetPublicKey; },
            [](Certificate& c, S v) { c.extensions.targetPublicKey = std::move(v); })
        // Columns of the stored subclass.
        .boolean(
            "activeForTesting", "F_ACTIVE_FOR_TESTING",
            [](const Certificate& c) -> std::optional<bool> { return c.workstation.activeForTesting; },
            [](Certificate& c, std::optional<bool> v) { c.workstation.activeForTesting = v.value_or(false); })
        .text(
            "testingType", "F_TESTING_TYPE", 256,
            [](const Certificate& c) -> S { return std::string(name(c.workstation.testingType)); },
            [](Certificate& c, S v) {
                // NULL gives an empty optional here and therefore ends as G. Since the getter
                // writes the name of whatever value is set, such a row holds G's name instead of
                // NULL once this column is saved.
                auto t = enumFrom<TestingUseCaseType>(v, testingUseCaseTypeFromName);
                c.workstation.testingType = t.value_or(TestingUseCaseType::G);
            })
        .blob(
            "certificateData", "F_DATA", std::nullopt,
            [](const Certificate& c) -> std::optional<Bytes> {
                // The data belongs to the subclass: a certificate of another type, or one without
                // data, is written as NULL.
                auto m = mervane(c);
                if (!m || !m->getCertificateData()) return std::nullopt;
                return m->getCertificateData()->serialize();
            },
            [](Certificate& c, std::optional<Bytes> v) {
                // For a certificate that is not a MervaneCertificate the column's value is
                // ignored, as there is nowhere to put it.
                if (auto m = mervane(c)) {
                    // NULL sets a null pointer, which the getter above turns back into NULL, so
                    // the absence of data survives a load and a save.
                    m->setCertificateData(
                        v ? std::make_shared<CertificateData>(CertificateData::deserialize(*v)) : nullptr);
                }
            })
        .text(
            "status", "F_STATUS", 256, [](const Certificate& c) -> S { return c.workstation.storedStatus; },
            [](Certificate& c, S v) { c.workstation.storedStatus = std::move(v); })
        .text(
            "renewal", "F_RENEWAL", 64, [](const Certificate& c) -> S { return c.workstation.renewal; },
            [](Certificate& c, S v) { c.workstation.renewal = std::move(v); })
        .boolean(
            "pkiKnown", "F_PKI_KNOWN", [](const Certificate& c) { return c.workstation.pkiKnown; },
            [](Certificate& c, std::optional<bool> v) { c.workstation.pkiKnown = v; })
        .discriminator(
            "DTYPE", [](const Certificate&) { return std::string(MervaneCertificate::kDiscriminator); },
            [](const std::optional<std::string>&) -> db::EntityPtr {
                // The discriminator read from the row is not looked at: every row becomes a
                // MervaneCertificate, and the getter writes that one discriminator for every
                // certificate. This is why the subclass setters above find their target in objects
                // made here.
                return std::make_shared<MervaneCertificate>();
            });

    // The certificates issued below this one, found in the same table by the column that the
    // "parent" reference above maps. The child itself therefore carries the link, which is what
    // mappedByElement states.
    OwnedCollection children;
    children.name = "children";
    // Handed over as a function and not called here. This code runs while the static object in
    // entityMeta<Certificate>() is being initialized, and calling that function again from within
    // its own initialization is undefined behaviour.
    children.element = []() -> const EntityMeta& { return db::entityMeta<Certificate>(); };
    children.foreignKeyColumn = "R_CERTIFICATE_PARENT";
    children.mappedByElement = true;
    // A child taken out of the list is removed, not just unlinked as the services of a permission
    // are.
    children.orphanRemoval = true;
    // Tells "not loaded" (nullopt) from "loaded and empty" (an empty list). The two must not be
    // mixed up: since children missing from the list count as removed, an unread list reported as
    // empty would look as if all children had been taken out.
    children.get = [](db::AbstractEntity& e) -> std::optional<EntityList> {
        auto& c = dynamic_cast<Certificate&>(e);
        // Asked before getChildren(), so that looking at a certificate for a save does not have to
        // read its children, and theirs in turn, from the store.
        if (!c.children.loaded()) return std::nullopt;
        auto& list = c.getChildren();
        return EntityList(list.begin(), list.end());
    };
    // Brings the general entity pointers back to certificates. The cast gives a null pointer for
    // an element of another type, so the typed list always has as many entries as the given one.
    children.set = [](db::AbstractEntity& e, EntityList list) {
        std::vector<CertificatePtr> typed;
        for (auto& x : list) typed.push_back(std::dynamic_pointer_cast<Certificate>(x));
        dynamic_cast<Certificate&>(e).children.set(std::move(typed));
    };
    // Leaves the children unread and stores a function that fetches them when the list is first
    // needed.
    children.installLoader = [](db::AbstractEntity& e, std::function<EntityList()> load) {
        // `load` is captured by value because the loader runs after installLoader has returned; a
        // reference to the parameter would then point to an object that no longer exists.
        dynamic_cast<Certificate&>(e).children.setLoader([load](const Certificate&) {
            std::vector<CertificatePtr> typed;
            for (auto& x : load()) typed.push_back(std::dynamic_pointer_cast<Certificate>(x));
            return typed;
        });
    };
    b.collection(std::move(children));

    // The manifest data of the certificate, linked by F_CERTIFICATE_ID. The element maps that
    // column too, but as a reference that is not updatable, so here the list and not the element
    // is in charge of the link.
    OwnedCollection manifests;
    manifests.name = "manifestDataList";
    manifests.element = []() -> const EntityMeta& { return db::entityMeta<ManifestDataEntity>(); };
    manifests.foreignKeyColumn = "F_CERTIFICATE_ID";
    manifests.mappedByElement = false;
    manifests.orphanRemoval = true;
    // Unlike the children's getter, this one does not ask whether the list is loaded: it takes
    // what getManifestDataList() returns and never answers nullopt.
    manifests.get = [](db::AbstractEntity& e) -> std::optional<EntityList> {
        auto& list = dynamic_cast<Certificate&>(e).getManifestDataList();
        return EntityList(list.begin(), list.end());
    };
    manifests.set = [](db::AbstractEntity& e, EntityList list) {
        std::vector<Certificate::ManifestDataPtr> typed;
        for (auto& x : list) typed.push_back(std::dynamic_pointer_cast<ManifestDataEntity>(x));
        dynamic_cast<Certificate&>(e).manifestData.set(std::move(typed));
    };
    // Works like the children's loader, again with `load` copied into the stored function, which
    // outlives this call.
    manifests.installLoader = [](db::AbstractEntity& e, std::function<EntityList()> load) {
        dynamic_cast<Certificate&>(e).manifestData.setLoader([load](const Certificate&) {
            std::vector<Certificate::ManifestDataPtr> typed;
            for (auto& x : load()) typed.push_back(std::dynamic_pointer_cast<ManifestDataEntity>(x));
            return typed;
        });
    };
    b.collection(std::move(manifests));

    // The hooks below are members of the finished description, not of the builder, so they are set
    // after build().
    EntityMeta meta = b.build();
    // Runs on a certificate whose columns have been set. The order of the steps counts: the log
    // comes first, so that the later steps already write to it, then the transient fields, and the
    // bound hook last, so that it sees a completed certificate.
    meta.afterLoad = [](EntityManager& em, db::AbstractEntity& e) {
        auto& c = dynamic_cast<Certificate&>(e);
        // A loaded row writes its records where the composition that loaded it writes its own.
        if (const entity::ModelLog* log = em.binding<entity::ModelLog>(); log != nullptr) c.setModelLog(*log);
        // Takes the time from the entity manager's clock and not from the system directly, so that
        // the values derived here follow the clock the composition has chosen.
        c.initializeTransients(em.clock().wallMillis());
        // Both the binding and the function inside it may be missing; without them loading ends
        // with the step above.
        if (const CertificateLoadHook* hook = em.binding<CertificateLoadHook>(); hook != nullptr && hook->run)
            hook->run(em, c);
    };
    // Root replacement packages hang on their holder certificate and go with it.
    meta.beforeRemove = [](EntityManager& em, db::AbstractEntity& e) {
        // The id is passed as a bound parameter, not joined into the SQL text. value() throws when
        // the entity has no id, so the statement never runs with a missing one.
        em.execute("DELETE FROM R_ECUTM_RRP WHERE F_PARENT_ID = ?1", {Value(e.getEntityId().value())}, false);
    };
    return meta;
}

// Builds the mapping of MANIFEST_DATA. Its certificate reference and the certificate's manifest
// list describe the same column from both ends.
EntityMeta buildManifestMeta() {
    using S = std::optional<std::string>;
    EntityMetaBuilder<ManifestDataEntity> b("ManifestDataEntity", "MANIFEST_DATA");
    // Since the reference is marked notUpdatable, changing the certificate of an entity that is
    // already stored is not written through this property.
    b.reference(
         "certificateId", "F_CERTIFICATE_ID", 36,
         [](const ManifestDataEntity& m) -> S {
             // Writes the id of the linked certificate object, or NULL without one; unlike the
             // certificate's parent there is no separately kept id to fall back on.
             if (auto c = m.getCertificateId()) return c->getEntityId();
             return std::nullopt;
         },
         [](EntityManager& em, ManifestDataEntity& m, S id) {
             // Remains null when the column is NULL, and is then still set, so that the entity has
             // no certificate.
             CertificatePtr c;
             if (id) c = std::dynamic_pointer_cast<Certificate>(em.find(db::entityMeta<Certificate>(), *id));
             m.setCertificateId(c);
         })
        .notUpdatable()
        .text(
            "manifestHash", "F_MANIFEST_HASH", 255,
            [](const ManifestDataEntity& m) { return m.manifestHash; },
            [](ManifestDataEntity& m, S v) { m.manifestHash = std::move(v); })
        .text(
            "manifestSignature", "F_MANIFEST_SIGNATURE", 2048,
            [](const ManifestDataEntity& m) { return m.manifestSignature; },
            [](ManifestDataEntity& m, S v) { m.manifestSignature = std::move(v); }, false)
        .text(
            "ecuInstance", "F_ECU_INSTANCE", 50, [](const ManifestDataEntity& m) { return m.ecuInstance; },
            [](ManifestDataEntity& m, S v) { m.ecuInstance = std::move(v); });
    return b.build();
}

// Builds the mapping of ENHANCED_PERMISSION, the elements of a permission's services. Its lists
// are each kept in one blob column through encodeList and decodeList. The columns that tie a row
// to its permission, EN_FK and SERVICES_ORDER, are not mapped here: only the permission's
// collection knows them.
EntityMeta buildEnhancedMeta() {
    using S = std::optional<std::string>;
    using E = EnhanceRightsPermissionEntity;
    EntityMetaBuilder<E> b("EnhanceRightsPermissionEntity", "ENHANCED_PERMISSION");
    // The three flags have no "unknown" state in the object: NULL is read as false, and a later
    // save of the flag writes false.
    b.text(
         "enrollmentId", "ENROLLMENT_ID", 50, [](const E& p) { return p.enrollmentId; },
         [](E& p, S v) { p.enrollmentId = std::move(v); })
        .blob(
            "targetECU", "TARGET_ECU", std::nullopt, [](const E& p) { return encodeList(p.targetECU); },
            [](E& p, std::optional<Bytes> v) { p.targetECU = decodeList(v); })
        .blob(
            "targetVIN", "TARGET_VIN", std::nullopt, [](const E& p) { return encodeList(p.targetVIN); },
            [](E& p, std::optional<Bytes> v) { p.targetVIN = decodeList(v); })
        .blob(
            "serviceIds", "SERVICE_IDS", std::nullopt, [](const E& p) { return encodeList(p.serviceIds); },
            [](E& p, std::optional<Bytes> v) { p.serviceIds = decodeList(v); })
        .text(
            "renewal", "RENEWAL", 50, [](const E& p) { return p.renewal; },
            [](E& p, S v) { p.renewal = std::move(v); })
        .text(
            "lifeTime", "LIFETIME", 50, [](const E& p) { return p.lifeTime; },
            [](E& p, S v) { p.lifeTime = std::move(v); })
        .text(
            "targetECUPubKey", "TARGET_ECU_PUB_KEY", std::nullopt,
            [](const E& p) { return p.targetECUPubKey; }, [](E& p, S v) { p.targetECUPubKey = std::move(v); })
        .boolean(
            "targetVinDefinedByCsr", "TARGET_VIN_DEFINED_BY_CSR",
            [](const E& p) { return p.targetVinDefinedByCsr; },
            [](E& p, std::optional<bool> v) { p.targetVinDefinedByCsr = v.value_or(false); })
        .boolean(
            "targetEcuDefinedByCsr", "TARGET_ECU_DEFINED_BY_CSR",
            [](const E& p) { return p.targetEcuDefinedByCsr; },
            [](E& p, std::optional<bool> v) { p.targetEcuDefinedByCsr = v.value_or(false); })
        .boolean(
            "targetEcuPubKeyDefinedByCsr", "TARGET_ECU_PUB_KEY_DEFINED_BY_CSR",
            [](const E& p) { return p.targetEcuPubKeyDefinedByCsr; },
            [](E& p, std::optional<bool> v) { p.targetEcuPubKeyDefinedByCsr = v.value_or(false); });
    return b.build();
}

// Builds the mapping of PERMISSION. The list columns are stored as in the enhanced permissions,
// and its flags also read NULL as false. The services are a collection that is read together with
// the permission and not on demand.
EntityMeta buildPermissionMeta() {
    using S = std::optional<std::string>;
    using P = PermissionEntity;
    using B = std::optional<Bytes>;
    EntityMetaBuilder<P> b("PermissionEntity", "PERMISSION");
    b.text(
         "enrollmentId", "ENROLLMENT_ID", 50, [](const P& p) { return p.enrollmentId; },
         [](P& p, S v) { p.enrollmentId = std::move(v); })
        .blob(
            "validCAs", "VALID_CAS", std::nullopt, [](const P& p) { return encodeList(p.validCAs); },
            [](P& p, B v) { p.validCAs = decodeList(v); })
        .blob(
            "targetECU", "TARGET_ECU", std::nullopt, [](const P& p) { return encodeList(p.targetECU); },
            [](P& p, B v) { p.targetECU = decodeList(v); })
        .blob(
            "targetVIN", "TARGET_VIN", std::nullopt, [](const P& p) { return encodeList(p.targetVIN); },
            [](P& p, B v) { p.targetVIN = decodeList(v); })
        .text(
            "renewal", "RENEWAL", 50, [](const P& p) { return p.renewal; },
            [](P& p, S v) { p.renewal = std::move(v); })
        .text(
            "pkiRole", "PKI_ROLE", 50, [](const P& p) { return p.pkiRole; },
            [](P& p, S v) { p.pkiRole = std::move(v); })
        .text(
            "userRole", "USER_ROLE", 50, [](const P& p) { return p.userRole; },
            [](P& p, S v) { p.userRole = std::move(v); })
        .text(
            "requester", "REQUESTER", 50, [](const P& p) { return p.requester; },
            [](P& p, S v) { p.requester = std::move(v); })
        .text(
            "assignee", "ASSIGNEE", 50, [](const P& p) { return p.assignee; },
            [](P& p, S v) { p.assignee = std::move(v); })
        .text(
            "assigner", "ASSIGNER", 50, [](const P& p) { return p.assigner; },
            [](P& p, S v) { p.assigner = std::move(v); })
        .text(
            "lifetime", "LIFETIME", 50, [](const P& p) { return p.lifetime; },
            [](P& p, S v) { p.lifetime = std::move(v); })
        .text(
            "review", "REVIEW", 50, [](const P& p) { return p.review; },
            [](P& p, S v) { p.review = std::move(v); })
        .blob(
            "uniqueECUID", "UNIQUE_ECU_ID", std::nullopt,
            [](const P& p) { return encodeList(p.uniqueECUID); },
            [](P& p, B v) { p.uniqueECUID = decodeList(v); })
        .text(
            "specialECU", "SPECIAL_ECU", 50, [](const P& p) { return p.specialECU; },
            [](P& p, S v) { p.specialECU = std::move(v); })
        .boolean(
            "valid", "VALID", [](const P& p) { return p.valid; },
            [](P& p, std::optional<bool> v) { p.valid = v.value_or(false); })
        .boolean(
            "targetECUDefinedByCsr", "TARGET_ECU_DEFINED_BY_CSR",
            [](const P& p) { return p.targetECUDefinedByCsr; },
            [](P& p, std::optional<bool> v) { p.targetECUDefinedByCsr = v.value_or(false); })
        .boolean(
            "targetVINDefinedByCsr", "TARGET_VIN_DEFINED_BY_CSR",
            [](const P& p) { return p.targetVINDefinedByCsr; },
            [](P& p, std::optional<bool> v) { p.targetVINDefinedByCsr = v.value_or(false); });

    // The link and the position live in columns that the element's own mapping does not declare,
    // hence mappedByElement is false. The order column is needed because rows have no order of
    // their own: without it the services could come back in a different sequence than they were
    // saved in.
    OwnedCollection services;
    services.name = "services";
    services.element = []() -> const EntityMeta& { return db::entityMeta<EnhanceRightsPermissionEntity>(); };
    services.foreignKeyColumn = "EN_FK";
    services.orderColumn = "SERVICES_ORDER";
    services.mappedByElement = false;
    // Taken out of the list, an element only loses its link.
    services.orphanRemoval = false;
    // A permission whose services were never set answers nullopt, which is not the same as an
    // empty list.
    services.get = [](db::AbstractEntity& e) -> std::optional<EntityList> {
        auto& list = dynamic_cast<P&>(e).services;
        if (!list) return std::nullopt;
        return EntityList(list->begin(), list->end());
    };
    // Always leaves the list present. A permission read from the store without any services
    // therefore has an empty list afterwards, not an absent one, because the hook below sets the
    // result through this function.
    services.set = [](db::AbstractEntity& e, EntityList list) {
        std::vector<EnhanceRightsPermissionPtr> typed;
        for (auto& x : list) typed.push_back(std::dynamic_pointer_cast<EnhanceRightsPermissionEntity>(x));
        dynamic_cast<P&>(e).services = std::move(typed);
    };
    // The permission has no lazy list: the services are read with it (afterLoad).
    services.installLoader = [](db::AbstractEntity&, std::function<EntityList()>) {};
    b.collection(std::move(services));
    EntityMeta meta = b.build();
    // Replaces the lazy loading that installLoader leaves out: reads the services right after the
    // permission's columns and puts them into the object.
    meta.afterLoad = [](EntityManager& em, db::AbstractEntity& e) {
        // Fetched anew when the hook runs, by which time the static description is complete.
        // Capturing the local `meta` by reference instead would leave the hook with a reference to
        // an object that ended with this function.
        const EntityMeta& self = db::entityMeta<P>();
        // front() is the services because they are the only collection added to this mapping. If
        // another one is ever added before them, both this line and the next would use the wrong
        // collection.
        auto list = em.loadCollection(e, self, self.collections().front());
        self.collections().front().set(e, std::move(list));
    };
    return meta;
}

}  // namespace

}  // namespace mervane::certificates::repository

namespace mervane::db {

using namespace mervane::certificates::entity;

// The static is initialized on the first call, which the language makes safe for several threads
// at once; every later call returns the same object, so references to it stay valid while the
// program runs.
template <>
const EntityMeta& entityMeta<Certificate>() {
    static const EntityMeta meta = certificates::repository::buildCertificateMeta();
    return meta;
}

// Derives the description from the one for Certificate, which is built first if nobody has asked
// for it yet. That is possible without a cycle because the certificate's mapping does not ask for
// this one.
template <>
const EntityMeta& entityMeta<MervaneCertificate>() {
    // The last argument decides by the object's real type whether an entity belongs to the
    // subclass; the discriminator is the same constant the certificate mapping writes to DTYPE.
    static const EntityMeta meta = entityMeta<Certificate>().subclass(
        "MervaneCertificate", MervaneCertificate::kDiscriminator,
        [](const AbstractEntity& e) { return dynamic_cast<const MervaneCertificate*>(&e) != nullptr; });
    return meta;
}

// Can be asked for before or after the certificate's description, as the two refer to each other
// only inside functions that run later.
template <>
const EntityMeta& entityMeta<ManifestDataEntity>() {
    static const EntityMeta meta = certificates::repository::buildManifestMeta();
    return meta;
}

// Building this does not yet build the description of its services' elements; that happens when
// the collection's element function is first called.
template <>
const EntityMeta& entityMeta<PermissionEntity>() {
    static const EntityMeta meta = certificates::repository::buildPermissionMeta();
    return meta;
}

// Refers to no other description, so it can be built at any time, usually when a permission's
// services are first handled.
template <>
const EntityMeta& entityMeta<EnhanceRightsPermissionEntity>() {
    static const EntityMeta meta = certificates::repository::buildEnhancedMeta();
    return meta;
}

}  // namespace mervane::db
