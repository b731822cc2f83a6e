#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mervane::certificates::entity {

// A list a record refers to, loaded by the persistence layer on its first read. The owner reads
// it (created empty, or by the loader, on first access); everyone else may set or replace it.
template <class T, class Owner>
class LazyRelation {
public:
    using Loader = std::function<std::vector<T>(const Owner&)>;

    // Whether the list has been created or loaded.
    bool loaded() const { return items_.has_value(); }
    void set(std::vector<T> items) { items_ = std::move(items); }
    void setLoader(Loader loader) { loader_ = std::move(loader); }

private:
    friend Owner;
    std::vector<T>& get(const Owner& owner) {
        if (!items_) {
            items_.emplace();
            if (loader_) *items_ = loader_(owner);
        }
        return *items_;
    }

    std::optional<std::vector<T>> items_;
    Loader loader_;
};

}  // namespace mervane::certificates::entity
