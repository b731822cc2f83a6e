/*
 * Turns one event into deletions below backend CA certificates. The subscription passes the event
 * to deleteUnderBackend, which opens one transaction and calls deleteUnder for each payload row.
 * That method looks the backend up for the current user, collects the ids of the children to
 * remove and hands them to the engine in one call.
 */
#include "certificates/control/chain/delete_events_for_known_pki_backends_listener.hpp"

#include "db/transaction.hpp"

namespace mervane::certificates::control::chain {

using entity::CertificateType;

common::control::EventBus::Subscription DeleteEventsForKnownPKIBackendsListener::subscribe(
    common::control::EventBus& bus) {
    // The lambda captures this object, so the listener must outlive the returned subscription.
    return bus.blockingConsumer<DeleteCertsFromKnownBackends>(
        DeleteCertsFromKnownBackends::ADDRESS,
        [this](const DeleteCertsFromKnownBackends& event) { deleteUnderBackend(event); });
}

void DeleteEventsForKnownPKIBackendsListener::deleteUnderBackend(const DeleteCertsFromKnownBackends& event) {
    db::TransactionScope scope(transactions_, db::Propagation::Required);
    for (const auto& backend : event.getBackends()) deleteUnder(backend);
    scope.commit();
}

void DeleteEventsForKnownPKIBackendsListener::deleteUnder(const entity::ImportResult& backend) {
    const auto user = session_.getCurrentUser();
    const auto ca = searchEngine_.findCertificateBySkiAkiAndType(user, backend.subjectKeyIdentifier,
                                                                 backend.authorityKeyIdentifier,
                                                                 CertificateType::BACKEND_CA_CERTIFICATE);
    // A backend the search doesn't find is skipped, and the remaining rows still run.
    if (!ca) return;
    // Ids are gathered first, so no deletion happens while the child list is being walked.
    std::vector<std::string> ids;
    for (const auto& child : ca->getChildren()) {
        if (!child || !child->getEntityId() || child->getType() == CertificateType::TIME_CERTIFICATE)
            continue;
        if (searchEngine_.hasPrivateKey(child)) ids.push_back(*child->getEntityId());
    }
    if (!ids.empty()) engine_.deleteCertificates(ids);
}

}  // namespace mervane::certificates::control::chain
