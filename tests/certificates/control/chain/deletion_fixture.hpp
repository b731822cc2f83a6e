/*
 * Builds the store that the deletion tests work on and gives them a vocabulary of names to
 * describe it. SetUp forges the certificates, saves them through the repositories in transactions
 * that commit, and notes each entity id under a short name. Tests turn names into ids for the
 * engine and then compare the names still stored with the full set less what should have gone. The
 * notes outlive the rows, which is what makes it possible to ask about an item after its deletion.
 */
#pragma once

// A forged store for the deletion tests, committed before each test:
//
//   chain-user:  root ── backend (ZK number, ECU package timestamp)
//                          ├── diag (key pair) ── enh (enhanced rights, no key pair)
//                          │     └── package "cat-1" (held by diag)
//                          ├── ecu (non-VSM)        ├── vsm (VSM ECU)
//                          ├── csr (signing request, key pair)
//                          ├── time (key pair)      └── imported (diagnostic, no key pair)
//                        backend2 ── diag2 (key pair)
//   other-user:  otherRoot ── package "cat-1" (held by otherRoot)
//
// Names map to entity ids; the helpers read the committed rows on a fresh connection.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "chain_fixture.hpp"

namespace mervane::certificates::control::chain::testing {

using entity::CertificateType;

// The base fixture supplies the database, the repositories, the session and the logger; this class
// adds the engine and the forged tree.
class DeletionFixture : public ChainFixture {
protected:
    void SetUp() override {
        ChainFixture::SetUp();
        // The engine shares the fixture's session, repositories and logger, so tests see what it
        // sees. The callback stands in for clearing the integrity result and merely counts.
        engine = std::make_unique<DeleteCertificatesEngine>(
            DeleteEngineServices{session, *certificates, *packages, *search, logger, messages, *policy,
                                 [this] { ++integrityResets; }});
        // Comes first because backend2 is issued by root.
        forgeRootAndBackend();
        auto backend2Options = forge::forRole(forge::Role::BACKEND_CA, &root);
        backend2Options.subject = "CN=Second Backend";
        backend2 = forge::forgeX509(backend2Options);

        // Created ahead of the main transaction; only the id is kept, and the user is read again
        // when the foreign items are stored.
        auto other = std::make_shared<users::MervaneUser>();
        other->setUserName(std::string("other-user"));
        users->create(other);
        otherId = other->getEntityId().value();

        // One transaction for the whole tree. Parents are added before their children, since each
        // child is given its parent's record.
        inTransaction([&](const UserPtr& user) {
            auto r = add(user, record(root), nullptr, "root");
            auto b = add(user, record(backend), r, "backend");
            // Set after the record was created, hence the update that follows. The tests expect
            // these exact values in summaries and messages.
            b->extensions.storedZkNo = std::string("ZK-7");
            b->extensions.storedEcuPackageTs = std::string("1700000000000");
            certificates->update(b);
            // Kept in a variable because the same key goes into the certificate and into the
            // stored key pair.
            const auto diagKey = forge::newKey();
            const auto diag = issued(forge::Role::DIAGNOSTIC, "CN=Diag", {0x21}, diagKey);
            auto d = add(user, record(diag), b, "diag", &diagKey);
            // Forged with both backend and diag but stored under diag, so it must go whenever diag
            // goes. No key is passed, so it has no key pair.
            add(user, forge::toRecord(forge::forgeAttribute(forge::forEnhancedRights(&backend, diag))), d,
                "enh");
            auto ecu = record(issued(forge::Role::ECU, "CN=ECU", {0x22}));
            ecu->extensions.specialECU = std::string("");
            add(user, ecu, b, "ecu");
            auto vsm = record(issued(forge::Role::ECU, "CN=VSM", {0x23}));
            // This field is what sets vsm apart from ecu, and the tests of the non-VSM hook depend
            // on the difference.
            vsm->extensions.specialECU = std::string("1");
            add(user, vsm, b, "vsm");
            const auto csrKey = forge::newKey();
            add(user, signingRequest(user, csrKey), b, "csr", &csrKey);
            const auto timeKey = forge::newKey();
            add(user, record(issued(forge::Role::TIME, "CN=Time", {0x24}, timeKey)), b, "time", &timeKey);
            // Same role as diag but without a key pair, which lets tests tell apart deletions that
            // depend on one.
            add(user, record(issued(forge::Role::DIAGNOSTIC, "CN=Imported", {0x25})), b, "imported");

            auto b2 = add(user, record(backend2), r, "backend2");
            const auto diag2Key = forge::newKey();
            auto diag2Options = forge::forRole(forge::Role::DIAGNOSTIC, &backend2);
            diag2Options.subject = "CN=Diag Two";
            diag2Options.subjectKey = diag2Key;
            add(user, record(forge::forgeX509(diag2Options)), b2, "diag2", &diag2Key);
            ids["package"] = storePackage(user, d, "cat-1");
            return 0;
        });
        // A separate transaction that reads the other user itself. The package has the same
        // catalogue id as the one of chain-user, so a deletion by catalogue id that forgot the
        // owner would be noticed.
        transactions->run([&] {
            auto owner = *users->findUserById(otherId);
            auto otherRootOptions = forge::forRole(forge::Role::ROOT_CA);
            otherRootOptions.subject = "CN=Other Root";
            auto r = add(owner, record(forge::forgeX509(otherRootOptions)), nullptr, "otherRoot");
            ids["otherPackage"] = storePackage(owner, r, "cat-1");
        });
        // Drops whatever the set-up caused, so tests can check exact counts.
        logger.clear();
        integrityResets = 0;
    }

    // Stores the record under the parent (a top-level certificate of the user without one).
    MervaneCertificatePtr add(const UserPtr& user, MervaneCertificatePtr c,
                              const entity::CertificatePtr& parent, const std::string& name,
                              const forge::ForgeKey* key = nullptr) {
        // Needs a running transaction, because the key pair is persisted through the current one.
        // A null key stores the certificate without a pair.
        c->setUser(user);
        if (parent)
            c->setParent(parent);
        else
            user->getCertificates().push_back(c);
        // Must come before the id is noted, which the entity has to have by then, and before the
        // key pair, whose row refers to this certificate.
        certificates->create(c);
        ids[name] = c->getEntityId().value();
        if (key) {
            auto bytes = forge::pkcs8Of(*key);
            // The private key is stored sealed with the session's container key, as the key pair
            // expects it in encoded form.
            auto sealed = userCrypto.encodePrivateKeyUsingContainerKey(session.containerKey, bytes);
            auto pair =
                std::make_shared<users::UserKeyPair>(c->x509.subjectPublicKey.value_or(""), sealed, user, c);
            db::EntityManager::of(*transactions->current())
                .persist(pair, db::entityMeta<users::UserKeyPair>());
        }
        return c;
    }
    // Builds the request by hand, as there is no issued certificate to convert. The result is not
    // saved; add does that and gives it its parent.
    MervaneCertificatePtr signingRequest(const UserPtr& user, const forge::ForgeKey& key) {
        auto csr = std::make_shared<MervaneCertificate>();
        csr->setUser(user);
        csr->store.storedType = CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
        csr->store.storedState = CertificateState::SIGNING_REQUEST;
        csr->workstation.storedStatus = std::string("0");
        csr->x509.subject = std::string("CN=Requested");
        // Forges a certificate for the key just to take over its public key in the encoding the
        // records use; the certificate itself is dropped.
        csr->x509.subjectPublicKey =
            record(issued(forge::Role::DIAGNOSTIC, "CN=Requested", {0x26}, key))->x509.subjectPublicKey;
        return csr;
    }
    // Returns the id without noting it in ids. The caller decides on a name, or leaves the package
    // unnamed. Like add, it is called within a transaction here.
    std::string storePackage(const UserPtr& owner, const entity::CertificatePtr& holder,
                             std::string catalogueId) {
        auto p = std::make_shared<entity::ETMRootReplacementPackage>();
        p->catalogueId = std::move(catalogueId);
        p->name = "package";
        p->active = true;
        p->setDiagParent(holder);
        p->setUser(owner);
        packages->create(p);
        return p->getEntityId().value();
    }

    // ---- committed rows
    bool stored(const std::string& name) {
        // A name may stand for a certificate or a package, so both tables are counted and one hit
        // is enough. An unknown name throws std::out_of_range instead of passing for deleted.
        const auto& id = ids.at(name);
        return count("SELECT count(*) FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(id)}) +
                   count("SELECT count(*) FROM R_ECUTM_RRP WHERE F_ID = ?1", {db::Value(id)}) >
               0;
    }
    // Names of the forged items still stored, in name order.
    std::vector<std::string> storedNames() {
        std::vector<std::string> out;
        // The map is sorted by name, so the result can be compared directly with that of without
        // and everything.
        for (const auto& [name, id] : ids)
            if (stored(name)) out.push_back(name);
        return out;
    }
    bool hasKeyPair(const std::string& name) {
        // Looks for the certificate's id in the key store alone, so it also finds a pair left
        // behind after its certificate has gone.
        return count("SELECT count(*) FROM R_KEY_STORE WHERE R_CERTIFICATE = ?1", {db::Value(ids.at(name))}) >
               0;
    }
    // Turns names into entity ids, in the given order and with repeats kept. An unknown name
    // throws, so a typing error cannot reach the engine.
    std::vector<std::string> namesOf(const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const auto& n : names) out.push_back(ids.at(n));
        return out;
    }
    // The reverse lookup. An empty or unknown id gives "?", which is no name of the fixture.
    std::string nameOf(const std::optional<std::string>& id) {
        for (const auto& [name, value] : ids)
            if (id == value) return name;
        return "?";
    }
    // Keeps the order of the names that remain, so a sorted list stays sorted. Names in gone that
    // do not occur in the list have no effect.
    static std::vector<std::string> without(std::vector<std::string> all,
                                            const std::vector<std::string>& gone) {
        std::erase_if(
            all, [&](const std::string& n) { return std::find(gone.begin(), gone.end(), n) != gone.end(); });
        return all;
    }
    // Every name noted so far, stored or not: the expected result when nothing may be deleted.
    // Items a test notes later are included.
    std::vector<std::string> everything() {
        std::vector<std::string> out;
        for (const auto& [name, id] : ids) out.push_back(name);
        return out;
    }

    std::unique_ptr<DeleteCertificatesEngine> engine;
    forge::ForgedCertificate backend2;
    // Entries are not removed when their rows are deleted; stored, hasKeyPair and nameOf depend on
    // that.
    std::map<std::string, std::string> ids;
    std::string otherId;
    // Raised by the engine's callback and set back to 0 at the end of SetUp.
    int integrityResets = 0;
};

}  // namespace mervane::certificates::control::chain::testing
