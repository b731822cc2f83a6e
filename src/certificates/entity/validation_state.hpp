#pragma once

namespace mervane::certificates::entity {

// Base of request records that a validation marks invalid; the flag is not part of JSON.
class ValidationState {
public:
    virtual ~ValidationState() = default;
    bool isValid() const { return valid_; }
    void setValid(bool valid) { valid_ = valid; }

private:
    bool valid_ = false;
};

}  // namespace mervane::certificates::entity
