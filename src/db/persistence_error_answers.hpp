#pragma once

// The REST answers of the persistence errors (persistence_exception.hpp).

namespace mervane::common::control {
class ErrorAnswers;
}

namespace mervane::db {

void addErrorAnswers(common::control::ErrorAnswers& answers);

}  // namespace mervane::db
