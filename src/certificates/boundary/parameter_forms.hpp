#pragma once

// The forms of the certificate routes' query and path parameters, by the names the routes read
// them with, as the interface document shows them: what each route does with the text (its
// conversion, the field check of the operation behind it) decides the form.
//
//   doc.queryParameters.push_back({name, mandatory, parameter_forms::query(name, keys)});

#include <optional>
#include <string>
#include <string_view>

#include "common/control/json_shape.hpp"

namespace mervane::certificates::boundary::parameter_forms {

using common::control::JsonShape;

// How a version takes a backend or issuer named in a query: version 3 (and the unversioned
// paths) by its Base64 key identifier or its ZK number, versions 1 and 2 by Base64 only.
enum class BackendKeys { BASE64_OR_ZK_NUMBER, BASE64_ONLY };

// The column keys of the certificate table whose filters, and the columns whose options, reach
// an attribute the store does not map, as the document lists them ("a", "b" and "c").
std::string filterColumnsWithoutAttribute();
std::string optionColumnsWithoutAttribute();

// The form of a query parameter of that name; text for a name without a form of its own.
JsonShape query(std::string_view name, BackendKeys keys);
// The form of a path parameter of that name; text for another name.
JsonShape path(std::string_view name);

}  // namespace mervane::certificates::boundary::parameter_forms
