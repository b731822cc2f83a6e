/*
 * Supplies the identity, hash, log text and audit stamping that stored entities share. The persist
 * hook fills the identifier and creation fields, and the update hook fills the update fields; both
 * take time and user from the caller.
 */
#include "db/abstract_entity.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <iomanip>
#include <mutex>
#include <sstream>

namespace mervane::db {

namespace {

std::string text(const std::optional<std::string>& v) { return v ? *v : "null"; }

// Local date and time with milliseconds, as the diagnostic text shows it.
std::string text(const std::optional<Timestamp>& v) {
    if (!v) return "null";
    auto millis = toMillis(*v);
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm local{};
    // localtime_r writes to the caller's buffer, so threads that log at once do not share a
    // result.
    localtime_r(&seconds, &local);
    std::ostringstream out;
    out << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
        << (millis % 1000 + 1000) % 1000;
    return out.str();
}

}  // namespace

bool AbstractEntity::equals(const AbstractEntity* other) const {
    if (other != this) return false;
    return getEntityId() == other->getEntityId();
}

std::int32_t AbstractEntity::hashCode() const {
    std::uint32_t hash = 0;
    if (auto id = getEntityId()) {
        // The identifier is ASCII, so bytes and UTF-16 code units agree.
        for (unsigned char c : *id) hash = hash * 31U + c;
    }
    return static_cast<std::int32_t>(17U * 37U + hash);
}

std::string AbstractEntity::toString() const {
    return "AbstractEntity(entityId=" + text(entityId) + ", createUser=" + text(createUser) +
           ", createTimestamp=" + text(createTimestamp) + ", updateUser=" + text(updateUser) +
           ", updateTimestamp=" + text(updateTimestamp) + ")";
}

void AbstractEntity::onPrePersist(const AuditStamp& stamp, Timestamp now) {
    if (!getEntityId()) setEntityId(randomUuid());
    // The update fields are left alone here, so a new entity has none until its first update.
    createTimestamp = now;
    createUser = stamp.currentUserName();
}

void AbstractEntity::onPreUpdate(const AuditStamp& stamp, Timestamp now) {
    updateTimestamp = now;
    updateUser = stamp.currentUserName();
}

std::string AbstractEntity::randomUuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw PersistenceException("random source failed");
    // Sets the version and variant bits: 0xff becomes 0x4f in byte 6 and 0xbf in byte 8.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0x0f];
    }
    return out;
}

}  // namespace mervane::db
