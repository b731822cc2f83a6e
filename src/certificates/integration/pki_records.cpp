#include "certificates/integration/pki_records.hpp"

#include <algorithm>

namespace mervane::certificates::integration {

ReplacedCertificates::ReplacedCertificates(std::vector<std::string> ids)
    : candidates_(std::make_shared<std::vector<std::string>>(std::move(ids))),
      listed_(!candidates_->empty()) {}

ReplacedCertificates ReplacedCertificates::shared(std::shared_ptr<std::vector<std::string>> candidates,
                                                  std::unordered_set<std::string> twins) {
    ReplacedCertificates list;
    list.listed_ = candidates && std::any_of(candidates->begin(), candidates->end(),
                                             [&](const std::string& id) { return twins.count(id) == 0; });
    list.candidates_ = std::move(candidates);
    list.twins_ = std::move(twins);
    return list;
}

std::vector<std::string> ReplacedCertificates::pending() const {
    std::vector<std::string> out;
    if (!listed_) return out;
    for (const auto& id : *candidates_)
        if (twins_.count(id) == 0) out.push_back(id);
    return out;
}

void ReplacedCertificates::deleted(const std::vector<std::string>& gone) {
    if (!candidates_ || gone.empty()) return;
    const std::unordered_set<std::string> taken(gone.begin(), gone.end());
    // Out of the shared list itself, so that the next request's pending() walks what is left.
    auto& list = *candidates_;
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const std::string& id) { return taken.count(id) != 0; }),
        list.end());
}

void ReplacedCertificates::clear() {
    listed_ = false;
    twins_.clear();
}

}  // namespace mervane::certificates::integration
