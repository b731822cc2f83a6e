#pragma once

// Base of every stored entity: the text identifier (column f_id) and the four audit columns
// f_create_user, f_create_timestamp, f_update_user, f_update_timestamp. The entity manager calls
// onPrePersist() right before the first insert and onPreUpdate() right before each written
// change, with the audit stamp of its transaction manager and the time of that manager's clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace mervane::db {

// Who the audit columns record. The composition wires the user name to its session
// (TransactionManager::setAuditStamp); tests pin it. The time comes from the manager's clock.
struct AuditStamp {
    // The session's current user name, the same for every thread. Empty: absent.
    std::function<std::optional<std::string>()> userName;

    std::optional<std::string> currentUserName() const { return userName ? userName() : std::nullopt; }
};

class AbstractEntity {
public:
    virtual ~AbstractEntity() = default;

    // Identity of the object, not of the row: two loaded copies of one row are not equal.
    virtual bool equals(const AbstractEntity* other) const;
    // 17 * 37 + the Java-style text hash of the identifier (629 without identifier).
    virtual std::int32_t hashCode() const;
    // "AbstractEntity(entityId=..., createUser=..., ...)", absent values as "null"; logs only.
    virtual std::string toString() const;

    virtual std::optional<Timestamp> getCreateTimestamp() const { return createTimestamp; }
    virtual std::optional<std::string> getCreateUser() const { return createUser; }
    virtual std::optional<std::string> getEntityId() const { return entityId; }
    virtual std::optional<Timestamp> getUpdateTimestamp() const { return updateTimestamp; }
    virtual std::optional<std::string> getUpdateUser() const { return updateUser; }

    // Before the first insert: a fresh random UUID unless an identifier was set, then `now` as
    // the creation time and the current user name of the stamp.
    virtual void onPrePersist(const AuditStamp& stamp, Timestamp now);
    // Before each update: `now` as the update time and the current user name of the stamp.
    virtual void onPreUpdate(const AuditStamp& stamp, Timestamp now);

    virtual void setCreateTimestamp(std::optional<Timestamp> v) { createTimestamp = v; }
    virtual void setCreateUser(std::optional<std::string> v) { createUser = std::move(v); }
    virtual void setEntityId(std::optional<std::string> v) { entityId = std::move(v); }
    virtual void setUpdateTimestamp(std::optional<Timestamp> v) { updateTimestamp = v; }
    virtual void setUpdateUser(std::optional<std::string> v) { updateUser = std::move(v); }

    // A random (version 4) UUID in canonical lower-case form.
    static std::string randomUuid();

protected:
    std::optional<std::string> entityId;
    std::optional<std::string> createUser;
    std::optional<Timestamp> createTimestamp;
    std::optional<std::string> updateUser;
    std::optional<Timestamp> updateTimestamp;
};

// Operand markers of attribute-map queries.
// `empty` true: the attribute equals the empty text; false: it differs from the empty text.
// NULL satisfies neither.
struct EmptyPredicate {
    bool empty = false;
};

// The attribute is one of the values. An empty list matches nothing.
struct InPredicate {
    std::vector<Value> values;
};

}  // namespace mervane::db
