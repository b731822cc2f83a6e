/*
 * Judges whether a store file can be used and returns a state with an explaining text. It opens
 * the file without creating it, asks the store for integrity problems, then reads the records and
 * decrypts the private keys of the known pairs with the secret. A failed opening is sorted by its
 * cause; later on, a failed test throws a Finding, which the entry function turns into Damaged.
 * Closing comes last and can change only a verdict that was sound until then.
 */
#include "system/coupling_store_check.hpp"

#include <sqlite3.h>

#include <optional>

#include "common/control/base64.hpp"
#include "common/control/error_text.hpp"
#include "common/control/lack_of_space.hpp"
#include "db/key_value_store.hpp"
#include "system/coupling_keys.hpp"
#include "system/coupling_store.hpp"

namespace mervane::system {

namespace {

namespace fs = std::filesystem;

// The error's type and message as one text.
std::string typeAndMessage(const std::exception& e) {
    return common::control::demangledTypeName(typeid(e)) + ": " + e.what();
}

// A finding that makes the store unusable; thrown inside the check and turned into its verdict.
struct Finding {
    // Not derived from std::exception, so it needs its own handler below, which takes the text
    // over without a type name in front.
    std::string text;
};

// The storage engine's result code behind a store error; 0 when there is none.
int storageCode(const db::PersistenceException& e) {
    // Follows the causes down until a DatabaseException gives its code. A cause can be examined
    // only by rethrowing it, hence the try; the comparison of addresses ends the recursion when an
    // exception is its own cause.
    if (const auto* database = dynamic_cast<const db::DatabaseException*>(&e)) return database->code();
    if (!e.cause()) return 0;
    try {
        std::rethrow_exception(e.cause());
    } catch (const db::PersistenceException& cause) {
        return &cause == &e ? 0 : storageCode(cause);
    } catch (...) {
        return 0;
    }
}

SystemCouplingMetadata metadataOf(const db::KeyValueMap& metadata, std::string_view id) {
    auto text = metadata.getText(std::string(id));
    if (!text) throw Finding{"the metadata record " + std::string(id) + " is missing"};
    auto record = couplingMetadataFromJson(*text);
    if (!record) throw Finding{"the metadata record " + std::string(id) + " cannot be read"};
    return *record;
}

void checkEcPair(const SystemCoupling& coupling, const SystemCouplingMetadata& metadata,
                 std::string_view secret) {
    // The machine name comes from the metadata and not from the host, so the result does not
    // depend on where the check runs.
    const Bytes privateKey = decryptCouplingPrivateKey(secret, metadata, coupling, metadata.machineName);
    if (!isPkcs8PrivateKey(privateKey)) throw Finding{"the private key of KI is no PKCS#8 key"};
    if (!common::control::base64::tryDecode(coupling.publicKey)) {
        throw Finding{"the public key of KI is not Base64"};
    }
}

void checkX25519Pair(const SystemCoupling& coupling, const SystemCouplingMetadata& metadata,
                     std::string_view secret) {
    const Bytes privateKey = decryptX25519PrivateKey(secret, metadata, coupling, metadata.machineName);
    if (privateKey.size() != 32) throw Finding{"the private key of KI_X25519 has no 32 bytes"};
    // tryDecode gives an optional, and an empty one is unequal to any key. This one test thus
    // refuses a public key that is not Base64 as well as one that belongs to another private key.
    if (common::control::base64::tryDecode(coupling.publicKey) != x25519PublicKey(privateKey)) {
        throw Finding{"the private key of KI_X25519 does not give its public key"};
    }
}

void checkRecords(db::KeyValueStore& store, std::string_view secret) {
    if (!store.hasMap(SystemCouplingRepository::METADATA_MAP)) throw Finding{"the metadata map is missing"};
    if (!store.hasMap(SystemCouplingRepository::KEY_MAP)) throw Finding{"the key map is missing"};
    const db::KeyValueMap metadata = store.openMap(SystemCouplingRepository::METADATA_MAP);
    const db::KeyValueMap keys = store.openMap(SystemCouplingRepository::KEY_MAP);
    const SystemCouplingMetadata main = metadataOf(metadata, SystemCouplingRepository::METADATA_ID);

    // The loop meets only records that exist, so the absence of KI has to be found afterwards
    // through this flag. A missing KI_X25519 is no finding, and a record under any other id needs
    // only to be readable.
    bool sawEcPair = false;
    for (const auto& entry : keys.entries()) {
        const auto* id = std::get_if<std::string>(&entry.key);
        const auto* text = std::get_if<std::string>(&entry.value);
        if (id == nullptr || text == nullptr) throw Finding{"a key record is not a text"};
        auto coupling = couplingFromJson(*text);
        if (!coupling) throw Finding{"the key record " + *id + " cannot be read"};
        if (*id == SystemCouplingRepository::KEY_ID) {
            checkEcPair(*coupling, main, secret);
            sawEcPair = true;
        } else if (*id == SystemCouplingManager::X25519_KEY_ID) {
            // Sealed under the copy of the metadata beside it; older stores have only "MI".
            const bool ownCopy = metadata.containsKey(std::string(SystemCouplingManager::X25519_METADATA_ID));
            checkX25519Pair(*coupling,
                            ownCopy ? metadataOf(metadata, SystemCouplingManager::X25519_METADATA_ID) : main,
                            secret);
        }
    }
    if (!sawEcPair) throw Finding{"the key record KI is missing"};
}

}  // namespace

CouplingStoreVerdict inspectCouplingStore(const fs::path& file, std::string_view secret) {
    db::KeyValueStoreOptions options = couplingStoreOptions();
    // An inspection must not leave a new store behind where there was none.
    options.create = false;
    std::unique_ptr<db::KeyValueStore> store;
    try {
        store = db::KeyValueStore::open(file, secret, options);
    } catch (const db::KeyValueStoreHeldException& e) {
        return {CouplingStoreState::Held, typeAndMessage(e)};
    } catch (const db::KeyValueStoreStateException& e) {
        // Asked before the result code, so that lack of space is not reported as a key that does
        // not fit or as damage.
        if (common::control::isLackOfSpace(e)) return {CouplingStoreState::NoSpace, typeAndMessage(e)};
        // SQLite's extended codes carry the primary code in the low byte: 267
        // (SQLITE_CORRUPT_VTAB) masks to 11, which is SQLITE_CORRUPT. When the causes hold no
        // database error the code is 0 and the default applies.
        switch (storageCode(e) & 0xff) {
            case SQLITE_CORRUPT:
                return {CouplingStoreState::Damaged, typeAndMessage(e)};
            case SQLITE_CANTOPEN:
                // Not ours to read (permissions, a path that is no file): never replaced.
                return {CouplingStoreState::Held, typeAndMessage(e)};
            default:
                // The key does not fit, or the first page is damaged: the engine cannot tell which.
                return {CouplingStoreState::Undecryptable, typeAndMessage(e)};
        }
    } catch (const std::exception& e) {
        if (common::control::isLackOfSpace(e)) return {CouplingStoreState::NoSpace, typeAndMessage(e)};
        return {CouplingStoreState::Damaged, typeAndMessage(e)};
    }
    CouplingStoreVerdict verdict{CouplingStoreState::Sound, {}};
    try {
        const std::vector<std::string> problems = store->integrityProblems();
        if (!problems.empty()) throw Finding{"integrity check: " + problems.front()};
        checkRecords(*store, secret);
    } catch (const Finding& finding) {
        verdict = {CouplingStoreState::Damaged, finding.text};
    } catch (const std::exception& e) {
        verdict = {
            common::control::isLackOfSpace(e) ? CouplingStoreState::NoSpace : CouplingStoreState::Damaged,
            typeAndMessage(e)};
    }
    try {
        // Closed explicitly so that an error on closing can reach the verdict. An earlier finding
        // stays, as it tells more about the file than the failed close.
        store->close();
    } catch (const std::exception& e) {
        if (verdict.sound())
            verdict = {
                common::control::isLackOfSpace(e) ? CouplingStoreState::NoSpace : CouplingStoreState::Damaged,
                typeAndMessage(e)};
    }
    return verdict;
}

}  // namespace mervane::system
