#pragma once

// What the entities of one feature need of another feature's code, wired by the composition root
// onto its transaction manager (TransactionManager::bind): each binding is a value of its own
// type, such as the way a certificate row finds its owner. The entity managers of that
// composition hand them to the mappings; another composition in the same process has its own.

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace mervane::db {

class EntityBindings {
public:
    // A copy with `value` as the binding of its type.
    template <class T>
    EntityBindings with(T value) const {
        EntityBindings copy(*this);
        copy.values_[std::type_index(typeid(T))] = std::make_shared<const T>(std::move(value));
        return copy;
    }
    // The binding of type T, or null.
    template <class T>
    const T* find() const {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<const T*>(it->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<const void>> values_;
};

}  // namespace mervane::db
