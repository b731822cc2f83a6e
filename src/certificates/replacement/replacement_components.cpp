/*
 * Builds the objects of the replacement feature in dependency order and exposes the package
 * operations as a set of hooks. The hooks pass packages around as untyped handles: one hook makes
 * the handle and the others cast it back. Session and PKI client are reached through functions, so
 * their state is read when a request runs, not when the feature is wired.
 */
#include "certificates/replacement/replacement_components.hpp"

#include <stdexcept>

#include "certificates/replacement/etm_root_replacement_package_builders.hpp"
#include "certificates/replacement/rrp_validator.hpp"
#include "users/session.hpp"

namespace mervane::certificates::replacement {

namespace {

using Package = control::importing::RrpImportServices::Package;

// The build hook below is the only maker of these handles.
ETMRootReplacementPackagePtr packageOf(const Package& handle) {
    // The cast from void checks nothing at run time, so a handle of another origin would be
    // undefined behaviour.
    return std::static_pointer_cast<ETMRootReplacementPackage>(handle);
}

ReplacementSession sessionOf(users::Session& session) {
    // Both functions hold the session by reference and ask it on each call, so a later login or
    // new token is seen. The session must outlive every copy of them. An empty token counts as
    // none.
    return ReplacementSession{[&session]() -> entity::UserPtr { return session.getCurrentUser(); },
                              [&session] {
                                  const auto token = session.getToken();
                                  return token && !token->empty();
                              }};
}

ReplacementServices servicesOf(const ReplacementWiring& w) {
    return ReplacementServices{w.logger, w.messages, sessionOf(w.session),      w.certificates.searchEngine,
                               w.certificates.validityFilters, w.certificates.selection, w.certificates.factory};
}

}  // namespace

control::importing::PkiCertificateDownloads& DownloadsAtFirstUse::client() {
    // An unset function is reported with a clear message here, where calling it would throw
    // std::bad_function_call.
    if (!client_) throw std::logic_error("no PKI client is wired for downloads");
    return client_();
}

// Members are built in the order of their declaration in the class, whatever the order of this
// list. The engine keeps a reference to packages, so packages must stay declared before it.
ReplacementComponents::ReplacementComponents(ReplacementWiring w)
    : packages(w.transactions),
      packagesEngine(w.transactions, packages, w.messages,
                     [session = &w.session] { return session->getCurrentUser(); }),
      detailValidator(w.messages, w.certificates.factory, w.certificates.environment),
      pkiDownloads(w.downloads),
      downloadHandler(pkiDownloads, w.certificates.factory),
      manualPackage(servicesOf(w)),
      ecuPackage(servicesOf(w), downloadHandler, w.certificates.engine),
      backendPackage(servicesOf(w), downloadHandler, w.certificates.engine),
      rootPackage(servicesOf(w), downloadHandler, w.certificates.engine),
      automaticFactory(ecuPackage, backendPackage, rootPackage, w.messages, w.logger),
      packageFactory(manualPackage, automaticFactory),
      targetDetermination(w.certificates.searchEngine, sessionOf(w.session), w.logger, w.messages,
                          w.certificates.factory) {}

// The hooks capture this object and the lookups by reference, so both must outlive the returned
// services.
control::importing::RrpImportServices ReplacementComponents::rrpImportServices(
    repository::CertificateLookups& certificates) {
    control::importing::RrpImportServices s;
    s.findDiagnosticBySerialNo = [&certificates](const entity::UserPtr& user, const std::string& serialHex) {
        return certificates.getDiagnosticCertificateBySerialNo(user, serialHex);
    };
    s.build = [](const entity::ImportRRP& input, const entity::CertificatePtr& holder,
                 const entity::UserPtr& owner) {
        return std::static_pointer_cast<void>(packageFromImport(input, holder, owner));
    };
    s.validateETMRRPDetail = [this](const Package& p) {
        detailValidator.validateETMRRPDetail(*packageOf(p));
    };
    s.isValidRRPFormat = [](const Package& p) { return rrp_validator::isValidRRPFormat(*packageOf(p)); };
    s.createRRPWithDetails = [this](const Package& p) {
        return packagesEngine.createRRPWithDetails(packageOf(p));
    };
    s.describe = [](const Package& p) {
        // The id is the entity id here, whereas the engine's rows carry the catalogue id. Message
        // and success are not set.
        const auto& package = *packageOf(p);
        entity::RRPImportResult row;
        row.id = package.getEntityId();
        if (const auto holder = package.getDiagParent()) row.serialNumberHolderCert = holder->x509.serialNo;
        row.backendSubjectKeyIdentifierKavro = package.kavroSigningBackendSki;
        return row;
    };
    return s;
}

}  // namespace mervane::certificates::replacement
