/*
 * Looks up a mapping's columns by attribute name in a linear scan, guards their registration, and
 * derives subclass mappings that share the root's identity.
 */
#include "db/entity_meta.hpp"

#include <strings.h>

namespace mervane::db {

const Column* EntityMeta::findColumn(std::string_view attribute) const noexcept {
    for (const auto& c : columns_) {
        // Points into the column vector, so a later addColumn() may leave it dangling.
        if (c.attribute == attribute) return &c;
    }
    return nullptr;
}

const Column& EntityMeta::column(std::string_view attribute) const {
    if (const Column* c = findColumn(attribute)) return *c;
    throw IllegalArgumentException("Unable to locate attribute [" + std::string(attribute) + "] on entity " +
                                   entityName_);
}

void EntityMeta::addColumn(Column c) {
    // Only attribute names are compared; two attributes may name the same column.
    for (const auto& existing : columns_) {
        if (existing.attribute == c.attribute) {
            throw IllegalArgumentException("attribute " + c.attribute + " mapped twice on " + entityName_);
        }
    }
    columns_.push_back(std::move(c));
}

void EntityMeta::setVersionAttribute(std::string_view attribute) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].attribute == attribute) {
            // An index, unlike a pointer, stays valid when the vector grows or subclass() copies
            // the meta.
            version_ = i;
            return;
        }
    }
    throw IllegalArgumentException("no version attribute " + std::string(attribute) + " on " + entityName_);
}

EntityMeta EntityMeta::subclass(std::string entityName, std::string discriminatorValue,
                                std::function<bool(const AbstractEntity&)> instanceOf) const {
    // A snapshot: columns, collections or hooks added to the parent afterwards don't reach it.
    EntityMeta sub = *this;
    sub.entityName_ = std::move(entityName);
    sub.discriminatorFilter_ = std::move(discriminatorValue);
    sub.instanceOf_ = std::move(instanceOf);
    // root() makes a subclass of a subclass point at the topmost meta, which must outlive it at
    // the same address.
    sub.root_ = &root();
    return sub;
}

}  // namespace mervane::db
