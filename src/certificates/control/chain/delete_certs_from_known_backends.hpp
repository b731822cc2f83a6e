#pragma once

// Payload of the in-process event "deleteCertsFromKnownBackends": the import rows of the
// backend CA certificates that the update imported, published (to every consumer) when the PKI
// backend returned no permissions; the deletion service removes the certificates under them.

#include <memory>
#include <stdexcept>
#include <vector>

#include "certificates/entity/request_records.hpp"

namespace mervane::certificates::control::chain {

class DeleteCertsFromKnownBackends {
public:
    static constexpr const char* ADDRESS = "deleteCertsFromKnownBackends";

    // `source` is the publishing object and must not be null.
    DeleteCertsFromKnownBackends(std::shared_ptr<const void> source, std::vector<entity::ImportResult> rows)
        : source_(std::move(source)), rows_(std::move(rows)) {
        if (!source_) throw std::invalid_argument("event without source");
    }

    const std::shared_ptr<const void>& getSource() const { return source_; }
    const std::vector<entity::ImportResult>& getRows() const { return rows_; }

    // A new list of the rows that carry an authority key identifier (the empty text counts).
    std::vector<entity::ImportResult> getBackends() const {
        std::vector<entity::ImportResult> out;
        for (const auto& row : rows_)
            if (row.authorityKeyIdentifier) out.push_back(row);
        return out;
    }

private:
    std::shared_ptr<const void> source_;
    std::vector<entity::ImportResult> rows_;
};

}  // namespace mervane::certificates::control::chain
