#pragma once

// The REST filters that give every request its correlation id and user name in the logging
// context, and take both out again when the answer is written.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/boundary/http.hpp"

namespace mervane::configuration {

class RestLogProviderBefore : public common::boundary::RequestFilter {
public:
    // setCorrelationId hands the id to the request's metadata (which checks it and may throw);
    // currentUserName names the session's user (absent: no "userId").
    RestLogProviderBefore(std::function<void(std::string_view)> setCorrelationId,
                          std::function<std::optional<std::string>()> currentUserName);

    void filter(common::boundary::HttpRequest& request) override;

    // A new random (version 4) UUID in its 36-character form.
    static std::string newCorrelationId();

private:
    std::function<void(std::string_view)> setCorrelationId_;
    std::function<std::optional<std::string>()> currentUserName_;
};

class RestLogProviderAfter : public common::boundary::ResponseFilter {
public:
    void filter(const common::boundary::HttpRequest& request,
                common::boundary::HttpResponse& response) override;
};

}  // namespace mervane::configuration
