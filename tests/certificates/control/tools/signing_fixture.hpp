#pragma once

// A real encrypted store for the signing tests: one user whose store holds a root and a backend
// (with a ZK number) and, under the backend, certificates of the signing kinds, each with its key
// pair row sealed with the session's container key. Signatures are checked outside the code
// under test: libsodium here, and python3 (cryptography for pure Ed25519, libsodium through
// ctypes for Ed25519ph) in one run over every case.

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/tools/sign_coding_data_engine.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/hex.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/entity_manager.hpp"
#include "db/migration.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/pkcs12_fixtures.hpp"
#include "users/user_mappings.hpp"
#include "users/user_repository.hpp"

namespace mervane::certificates::control::tools::testing {

namespace forge = mervane::testing::forge;
using common::control::Bytes;
using users::UserPtr;

class SigningSession : public search::SearchSession {
public:
    UserPtr user;
    std::optional<std::string> containerKey{"0123456789abcdef0123456789abcdef"};
    UserPtr getCurrentUser() override { return user; }
    std::optional<common::control::Secret> getContainerKey() override {
        if (!containerKey) return std::nullopt;
        return common::control::Secret(*containerKey);
    }
};

// PKCS#8 of an Ed25519 seed under 1.3.101.112 (RFC 8410), the form ETM key rows hold.
inline Bytes pkcs8Rfc8410(const forge::ForgeKey& key) {
    Bytes out{0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
    out.insert(out.end(), key.secret.begin(), key.secret.end());
    return out;
}

inline bool verifiesEd25519ph(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, message.data(), message.size());
    return crypto_sign_ed25519ph_final_verify(&state, const_cast<unsigned char*>(signature.data()),
                                              publicKey.data()) == 0;
}

inline bool verifiesPureEd25519(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) ==
           0;
}

// One signature for the python check; `algorithm` is "pure" or "ph".
struct SignatureCase {
    std::string algorithm;
    Bytes publicKey, message, signature;
};

// Runs python3 once over the cases; per case true when it verified. An empty vector (and a test
// failure) when python3 could not run the check.
inline std::vector<bool> pythonVerifies(const std::vector<SignatureCase>& cases) {
    static const char* kScript = R"PY(
import ctypes, ctypes.util, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.exceptions import InvalidSignature
sodium = ctypes.CDLL(ctypes.util.find_library("sodium"))
assert sodium.sodium_init() >= 0
size = sodium.crypto_sign_ed25519ph_statebytes()
def ph(pub, msg, sig):
    state = ctypes.create_string_buffer(size)
    sodium.crypto_sign_ed25519ph_init(state)
    sodium.crypto_sign_ed25519ph_update(state, msg, ctypes.c_ulonglong(len(msg)))
    return sodium.crypto_sign_ed25519ph_final_verify(state, sig, pub) == 0
def pure(pub, msg, sig):
    try:
        Ed25519PublicKey.from_public_bytes(pub).verify(sig, msg)
        return True
    except InvalidSignature:
        return False
for line in open(sys.argv[1]):
    alg, pub, msg, sig = (line.rstrip("\n").split(" ") + [""] * 4)[:4]
    ok = (pure if alg == "pure" else ph)(bytes.fromhex(pub), bytes.fromhex(msg), bytes.fromhex(sig))
    print("ok" if ok else "bad")
)PY";
    mervane::testing::pkcs12::TempDir dir;
    const auto script = dir.path() / "verify.py";
    const auto input = dir.path() / "cases.txt";
    std::ofstream(script) << kScript;
    {
        std::ofstream out(input);
        auto hex = [](const Bytes& bytes) {
            static const char* digits = "0123456789abcdef";
            std::string text;
            for (auto b : bytes) {
                text += digits[b >> 4];
                text += digits[b & 15];
            }
            return text;
        };
        for (const auto& c : cases)
            out << c.algorithm << ' ' << hex(c.publicKey) << ' ' << hex(c.message) << ' ' << hex(c.signature)
                << '\n';
    }
    std::string output;
    const int rc =
        mervane::testing::pkcs12::run("python3 " + script.string() + " " + input.string(), &output);
    EXPECT_EQ(rc, 0) << output;
    if (rc != 0) return {};
    std::vector<bool> verified;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        if (line == "ok" || line == "bad") verified.push_back(line == "ok");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_EQ(verified.size(), cases.size()) << output;
    return verified;
}

// The store and the engines the signing operations need.
class SigningStore {
public:
    SigningStore() {
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        database =
            db::openMigrated(dir.path() / "mervane.mv.db", mervane::testing::randomDatabaseKey(), clock);
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        certificates = std::make_unique<repository::CertificateRepository>(*transactions);
        lookups = std::make_unique<repository::CertificateLookups>(*transactions);
        identicals = std::make_unique<repository::IdenticalCertificates>(*transactions);
        storeQueries = std::make_unique<repository::CertificateStoreQueries>(*transactions);
        users = std::make_unique<users::UserRepository>(*transactions);
        search = std::make_unique<search::SearchEngine>(
            search::SearchStores{*certificates, *lookups, *identicals, *storeQueries}, session, messages);
        factory = std::make_unique<importing::MervaneCertificateFactory>(
            logger, messages, [this] { return session.user; }, zkNumbers);
        engine = std::make_unique<MervaneSignCodingDataEngine>(
            MervaneSignCodingDataEngine::Services{session, *search, *factory, logger, messages, userCrypto});

        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName("signing-user");
        users->create(user);
        userId = user->getEntityId().value();

        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Signing Root";
        root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
        backendOptions.subject = "CN=Signing Backend";
        backend = forge::forgeX509(backendOptions);
        rootId = store(root);
        backendId = store(backend, rootId,
                          [](entity::MervaneCertificate& c) { c.extensions.storedZkNo = "0001234567"; });
    }

    // Stores a certificate (optionally under a parent, optionally changed first) and returns its id.
    template <class Forged>
    std::string store(const Forged& forged, const std::optional<std::string>& parentId = std::nullopt,
                      const std::function<void(entity::MervaneCertificate&)>& change = {}) {
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(*users->findUserById(userId));
            if (parentId) record->setParent(*certificates->findCertificate(*parentId));
            if (change) change(*record);
            certificates->create(record);
            return record->getEntityId().value();
        });
    }

    // A key pair row for the certificate whose private key seals `pkcs8`.
    void addKeyPair(const std::string& certificateId, Bytes pkcs8, const Bytes& publicKey) {
        transactions->run([&] {
            const UserPtr user = *users->findUserById(userId);
            const auto sealed = userCrypto.encodePrivateKeyUsingContainerKey(*session.containerKey, pkcs8);
            auto row = *certificates->findCertificate(certificateId);
            auto pair = std::make_shared<users::UserKeyPair>(common::control::hex::bytesToHex(publicKey),
                                                             sealed, user, row);
            db::EntityManager::of(*transactions->current())
                .persist(pair, db::entityMeta<users::UserKeyPair>());
            return 0;
        });
    }

    // Forges a certificate of the role under the backend, stores it with its key pair row (RFC
    // 8410 form for ETM ECU keys) and returns its id.
    std::string addSigner(forge::Role role, forge::ForgedCertificate& forged,
                          const std::function<void(forge::CertificateOptions&)>& adjust = {}) {
        auto options = forge::forRole(role, &backend);
        if (adjust) adjust(options);
        forged = forge::forgeX509(options);
        const auto id = store(forged, backendId);
        addKeyPair(id, role == forge::Role::ETM_ECU ? pkcs8Rfc8410(forged.key) : forge::pkcs8Of(forged.key),
                   forged.key.publicKey);
        return id;
    }

    // Runs the body in a transaction with the session's user loaded.
    template <class F>
    auto inTransaction(F&& body) {
        return transactions->run([&] {
            session.user = *users->findUserById(userId);
            return body();
        });
    }

    entity::CertificatePtr load(const std::string& id) {
        return inTransaction([&] { return entity::CertificatePtr(*certificates->findCertificate(id)); });
    }

    mervane::testing::TemporaryDirectory dir;
    common::control::SystemClock clock;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<repository::CertificateRepository> certificates;
    std::unique_ptr<repository::CertificateLookups> lookups;
    std::unique_ptr<repository::IdenticalCertificates> identicals;
    std::unique_ptr<repository::CertificateStoreQueries> storeQueries;
    std::unique_ptr<users::UserRepository> users;
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    entity::EntityEnvironment environment{clock};
    crypto::UserCryptoEngine userCrypto;
    SigningSession session;
    std::unique_ptr<search::SearchEngine> search;
    provider::pkcs12::ZkNoValidator zkNumbers;
    std::unique_ptr<importing::MervaneCertificateFactory> factory;
    std::unique_ptr<MervaneSignCodingDataEngine> engine;
    std::string userId, rootId, backendId;
    forge::ForgedCertificate root, backend;
};

}  // namespace mervane::certificates::control::tools::testing
