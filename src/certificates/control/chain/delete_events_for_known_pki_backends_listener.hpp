#pragma once

// Handles "deleteCertsFromKnownBackends", which the certificate update publishes when the PKI
// backend grants the user no permissions: under each named backend CA certificate of the
// current user, the certificates and signing requests directly below it for which the user
// holds a private key (time certificates excepted) are deleted with everything under them.
//
// The consumer is a blocking one: it runs on the bus's worker for store work, after the
// publisher has gone on, in a transaction of its own per delivery (required: it would join a
// running one, and that worker has none). A failure rolls back the whole delivery and goes to
// the bus's error hook; nobody waits for a reply.

#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/chain/delete_certs_from_known_backends.hpp"
#include "common/control/event_bus.hpp"

namespace mervane::db {
class TransactionManager;
}

namespace mervane::certificates::control::chain {

class DeleteEventsForKnownPKIBackendsListener {
public:
    DeleteEventsForKnownPKIBackendsListener(DeleteCertificatesEngine& engine,
                                            search::SearchEngine& searchEngine, ChainSession& session,
                                            db::TransactionManager& transactions)
        : engine_(engine), searchEngine_(searchEngine), session_(session), transactions_(transactions) {}

    // Registers the consumer of the event's address; it stays registered while the result lives.
    [[nodiscard]] common::control::EventBus::Subscription subscribe(common::control::EventBus& bus);

    // Every backend of the payload that has an authority key identifier, in one transaction.
    void deleteUnderBackend(const DeleteCertsFromKnownBackends& event);
    // One backend, in the running transaction.
    void deleteUnder(const entity::ImportResult& backend);

private:
    DeleteCertificatesEngine& engine_;
    search::SearchEngine& searchEngine_;
    ChainSession& session_;
    db::TransactionManager& transactions_;
};

}  // namespace mervane::certificates::control::chain
