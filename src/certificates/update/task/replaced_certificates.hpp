#pragma once

// The full update replaces certificates: a new signing request carries the identifiers of the
// stored certificates its certificate makes obsolete (PKICertificateRequest::
// replacedCertificateIds), and they go only once that certificate has been imported, so a
// refused or failed request never leaves the user without the valid certificate it was meant to
// renew.
//
//   ... the issued certificate of `request` imported ...
//   deleteReplacedCertificates(wiring, run.type, *request);

#include "certificates/integration/pki_records.hpp"
#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_records.hpp"

namespace mervane::certificates::update::task {

// Deletes the request's replaced certificates (with their subtrees) in a transaction of their
// own, between INFO 000259 and 000260, and empties the list, so a second call deletes nothing.
// An empty list deletes and logs nothing; certificates already gone are passed over, and those
// another request of the same list deleted are not looked up again.
void deleteReplacedCertificates(const TaskWiring& wiring, UpdateType type,
                                integration::PKICertificateRequest& request);

}  // namespace mervane::certificates::update::task
