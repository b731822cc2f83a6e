#pragma once

// The names the search feature's pieces speak in: lists of stored certificates (of the stored
// class a lookup reads: Certificate, or MervaneCertificate, which alone holds the DER data) and
// optional texts. "Nothing found" is an empty list or a null pointer, never an error.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::control::search {

using entity::Certificate;
using entity::CertificatePtr;
using entity::CertificateType;
using entity::MervaneCertificate;
using entity::MervaneCertificatePtr;
using entity::UserPtr;
using CertificateList = std::vector<CertificatePtr>;
template <class T>
using ListOf = std::vector<std::shared_ptr<T>>;
using OptionalText = std::optional<std::string>;

}  // namespace mervane::certificates::control::search
