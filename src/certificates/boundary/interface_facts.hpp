#pragma once

// What the interface document says of each operation of the certificate resources beyond its
// method, path and parameters: a summary, the shape of its request body (from the field table
// its reader reads with), the shape of its answer (from its writer, answer_shapes.hpp) and the
// answers it gives besides its success, with the statuses the error mapping gives its failures.
//
//   auto doc = V3::documentation(endpoint);   // parameters and media types of the endpoint
//   describe(doc, v3Facts(endpoint.operation));

#include <optional>
#include <string>
#include <vector>

#include "certificates/boundary/mervane_certificates_resource.hpp"
#include "certificates/boundary/mervane_certificates_resource_v1_v2.hpp"
#include "certificates/boundary/mervane_certificates_resource_v3.hpp"
#include "certificates/boundary/mervane_certificates_resource_v4.hpp"
#include "common/boundary/http.hpp"

namespace mervane::certificates::boundary {

struct OperationFacts {
    std::string summary;
    std::optional<common::control::JsonShape> request;
    std::optional<common::control::JsonShape> answer;
    std::string answerDescription;
    std::optional<int> successStatus;
    // The success answer has no body.
    bool noAnswerBody = false;
    std::vector<common::boundary::ApiAnswer> answers;
    // Forms of this operation's path or query parameters that differ from the common form of
    // their name (parameter_forms.hpp).
    std::vector<common::boundary::ApiParameter> parameterForms;
    // The route declares the "Locale" header but does not apply it.
    bool localeNotApplied = false;
};

// The facts go into the document of the route; what the facts leave empty stays as it was. The
// ZK numbers the route takes get the pattern the composition checks them with.
void describe(common::boundary::RouteDocumentation& doc, OperationFacts facts, const std::string& zkPattern);

// Of version 3 (and the unversioned forwarders), versions 1 and 2 (their plain answers) and 4.
OperationFacts v3Facts(MervaneCertificatesResourceV3::Operation operation);
OperationFacts v1v2Facts(MervaneCertificatesResourceV1V2::Operation operation, bool version1);
OperationFacts v4Facts(MervaneCertificatesResourceV4::Operation operation);
// Of the browser's own routes (their summaries are in the resource's route table).
OperationFacts browserFacts(MervaneCertificatesResource::BrowserOperation operation);

}  // namespace mervane::certificates::boundary
