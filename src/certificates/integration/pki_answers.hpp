#pragma once

// The answer readers of the PKI requests (public_key_infrastructure_esi.hpp) that read records
// with their field tables (pki_json.hpp).

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "certificates/integration/pki_json.hpp"
#include "certificates/integration/public_key_infrastructure_esi.hpp"

namespace mervane::certificates::integration {

// A JSON array of records, in answer order; stays empty when nothing was sent or received.
template <class Record>
class ListAnswer : public AnswerReader {
public:
    void read(const nlohmann::json& answer) override { records = pki_json::readList<Record>(answer); }
    std::vector<Record> records;
};

// One record; absent when nothing was received.
template <class Record>
class RecordAnswer : public AnswerReader {
public:
    void read(const nlohmann::json& answer) override { record = pki_json::read<Record>(answer); }
    std::optional<Record> record;
};

}  // namespace mervane::certificates::integration
