/*
 * Turns coupling records into JSON text and back, and keeps them in two maps of an encrypted
 * key-value store. add writes a key record and its metadata record in one commit; a read goes from
 * map to text to strict parse and gives nothing as soon as one step does. open has to come first:
 * adding, reading a record and backing up throw while the store is not open. Adds and backups
 * share one lock, and open and add raise the version count as they end, which tells readers that
 * what they hold may be out of date.
 */
#include "system/coupling_store.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "system/backup_archive.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

using nlohmann::json;

namespace {

constexpr std::string_view kClassName = "SystemCouplingRepository";

std::optional<json> objectOf(std::string_view text) {
    // The last argument turns exceptions off: text that does not parse comes back as a discarded
    // value, so the caller gets nullopt and no parse error. Arrays and bare values such as 5 do
    // parse, and the object test refuses them.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// A text member: absent or null read as the empty text; another type makes the record unreadable.
bool readText(const json& object, const char* name, std::string& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A missing member leaves `out` as it was, which is 0 in a fresh record. Unlike readText this
// refuses null, and also floating-point forms: 100000 is taken, 100000.0 is not.
bool readInt32(const json& object, const char* name, std::int32_t& out) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    if (!it->is_number_integer()) return false;
    // The parser holds non-negative numbers as unsigned, so they are compared before any signed
    // conversion. Read as int64, 18446744073709551615 would become -1 and pass the range test
    // below; here it exceeds 2147483647 and is refused.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
        out = static_cast<std::int32_t>(value);
        return true;
    }
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

// An empty object passes. A member added to a record must also be added to the list its reader
// passes here, or every text that has it reads as nullopt.
bool onlyMembers(const json& object, std::initializer_list<std::string_view> names) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (auto name : names) known = known || it.key() == name;
        if (!known) return false;
    }
    return true;
}

}  // namespace

std::string toJson(const SystemCoupling& coupling) {
    return json{{"publicKey", coupling.publicKey}, {"privateKeyEncrypted", coupling.privateKeyEncrypted}}
        .dump();
}

std::string toJson(const SystemCouplingMetadata& metadata) {
    return json{{"hashIterationCount", metadata.hashIterationCount},
                {"keyLength", metadata.keyLength},
                {"machineName", metadata.machineName},
                {"pw", metadata.pw},
                {"salt", metadata.salt}}
        .dump();
}

std::optional<SystemCoupling> couplingFromJson(std::string_view text) {
    auto object = objectOf(text);
    if (!object || !onlyMembers(*object, {"publicKey", "privateKeyEncrypted"})) return std::nullopt;
    SystemCoupling coupling;
    if (!readText(*object, "publicKey", coupling.publicKey) ||
        !readText(*object, "privateKeyEncrypted", coupling.privateKeyEncrypted)) {
        return std::nullopt;
    }
    return coupling;
}

std::optional<SystemCouplingMetadata> couplingMetadataFromJson(std::string_view text) {
    auto object = objectOf(text);
    if (!object || !onlyMembers(*object, {"hashIterationCount", "keyLength", "machineName", "pw", "salt"})) {
        return std::nullopt;
    }
    SystemCouplingMetadata metadata;
    if (!readInt32(*object, "hashIterationCount", metadata.hashIterationCount) ||
        !readInt32(*object, "keyLength", metadata.keyLength) ||
        !readText(*object, "machineName", metadata.machineName) || !readText(*object, "pw", metadata.pw) ||
        !readText(*object, "salt", metadata.salt)) {
        return std::nullopt;
    }
    return metadata;
}

db::KeyValueStoreOptions couplingStoreOptions() {
    db::KeyValueStoreOptions options;
    options.cacheSizeMegabytes = 5;
    return options;
}

SystemCouplingRepository::SystemCouplingRepository(common::control::Logger& logger, CopyCheck copyCheck)
    : logger_(logger), copyCheck_(std::move(copyCheck)) {}

SystemCouplingRepository::~SystemCouplingRepository() = default;

db::KeyValueStore& SystemCouplingRepository::openStore() const {
    if (!isOpened()) throw std::logic_error("System Coupling store is not opened");
    return *store_;
}

// A closed store counts as not opened, so open may be called again and then replaces it.
bool SystemCouplingRepository::isOpened() const { return store_ && !store_->isClosed(); }

void SystemCouplingRepository::open(const std::string& fileName, const std::string& key) {
    if (isOpened()) throw SystemCouplingException(std::string("Coupling Store already opened"));
    // Stands outside the try so that the count rises only after store_ has been set or the opening
    // has failed.
    const CountedWrite counted{*this};
    try {
        store_ = db::KeyValueStore::open(fileName, key, couplingStoreOptions());
    } catch (const db::KeyValueStoreStateException& e) {
        logger_.logToFile(common::control::Level::INFO, kClassName, e.what(), &e);
        throw SystemCouplingException("Coupling stored cannot be opened: " + std::string(e.what()),
                                      std::nullopt, std::current_exception());
    }
}

void SystemCouplingRepository::add(const SystemCoupling& coupling, const SystemCouplingMetadata& metadata) {
    add(coupling, metadata, std::string(KEY_ID), std::string(METADATA_ID));
}

void SystemCouplingRepository::add(const SystemCoupling& coupling, const SystemCouplingMetadata& metadata,
                                   const std::string& keyId, const std::string& metadataId) {
    std::lock_guard lock(addLock_);
    if (!isOpened()) throw SystemCouplingException(std::string("System Coupling store is not opened"));
    // Made after the lock and therefore destroyed before it: the count rises once commit or
    // rollback is over, with the lock still held. A call refused above for want of an open store
    // is not counted.
    const CountedWrite counted{*this};
    auto& store = *store_;
    try {
        auto keys = store.openMap(KEY_MAP);
        auto metadataMap = store.openMap(METADATA_MAP);
        // Both texts are made before the first put, so a failure in toJson, such as a string that
        // is not valid UTF-8, leaves both records unwritten and is reported like a failed commit.
        const std::string couplingText = toJson(coupling);
        const std::string metadataText = toJson(metadata);
        keys.put(keyId, couplingText);
        metadataMap.put(metadataId, metadataText);
        store.commit();
    } catch (const std::exception& e) {
        try {
            store.rollback();
        } catch (const std::exception&) {
            // The failure below is the one to report; an uncommitted change dies with the store.
        }
        throw SystemCouplingException("Persisting coupling failed: " + std::string(e.what()), std::nullopt,
                                      std::current_exception());
    }
}

void SystemCouplingRepository::backupCoupling(const std::string& archivePath,
                                              std::chrono::system_clock::time_point now) {
    // Holding the writers' lock keeps a pair that is being written out of the copy.
    std::lock_guard lock(addLock_);
    auto& store = openStore();
    const std::string entryName = store.file().filename().string();
    ScratchDirectory scratch(std::filesystem::path(archivePath).parent_path());
    const std::filesystem::path copy = scratch.path() / entryName;
    writeFileAtomically(copy, [&](const auto& sink) { store.copyTo(sink); });
    if (copyCheck_) copyCheck_(copy);
    writeSingleEntryArchive(archivePath, entryName, now, copy);
}

bool SystemCouplingRepository::exists(const std::string& path) const {
    std::error_code ec;
    // The error_code overload does not throw on a file system error; a path that cannot be
    // examined reads as absent.
    return std::filesystem::exists(path, ec);
}

// nullopt covers three cases the caller cannot tell apart: no key map, no text under the id, and a
// text that couplingFromJson refuses. A store that is not open throws std::logic_error instead.
std::optional<SystemCoupling> SystemCouplingRepository::getCurrentCoupling(const std::string& keyId) const {
    auto& store = openStore();
    if (!store.hasMap(KEY_MAP)) return std::nullopt;
    auto text = store.openMap(KEY_MAP).getText(keyId);
    if (!text) return std::nullopt;
    return couplingFromJson(*text);
}

std::optional<SystemCouplingMetadata> SystemCouplingRepository::getCurrentCouplingMetadata() const {
    return getCouplingMetadata(std::string(METADATA_ID));
}

std::optional<SystemCouplingMetadata> SystemCouplingRepository::getCouplingMetadata(
    const std::string& metadataId) const {
    auto& store = openStore();
    if (!store.hasMap(METADATA_MAP)) return std::nullopt;
    auto text = store.openMap(METADATA_MAP).getText(metadataId);
    if (!text) return std::nullopt;
    return couplingMetadataFromJson(*text);
}

}  // namespace mervane::system
