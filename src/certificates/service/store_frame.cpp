#include "certificates/service/store_frame.hpp"

#include <string>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "common/control/error_text.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "db/persistence_exception.hpp"

namespace mervane::certificates::service {

using common::control::Level;

void StoreFrame::catchExecutionException(const std::exception_ptr& failure, AsyncFailureKind kind) {
    if (common::control::KAVROException::hasCause<common::control::KAVROException>(failure))
        std::rethrow_exception(failure);
    const std::string message = common::control::failureMessage(failure);
    c_.logger.log(Level::INFO, "000583", message, kService);
    // The failure stays attached: what it was (a full disk among others) is still told.
    if (kind == AsyncFailureKind::Update)
        throw integration::CertificatesUpdateException(message, std::nullopt, failure);
    throw entity::CertificatesImportException(message, std::nullopt, failure);
}

void StoreFrame::catchInterruptedException(const std::exception_ptr& cause) {
    const std::string message = common::control::failureMessage(cause);
    c_.logger.log(Level::INFO, "000584", message, kService);
    throw entity::CertificatesImportException(message, std::nullopt, cause);
}

void StoreFrame::workerTimedOut(db::Transaction& transaction) {
    transaction.setRollbackOnly();
    const std::string message = "The asynchronous step did not finish before the transaction's time-out.";
    c_.logger.log(Level::INFO, "000584", message, kService);
    throw db::TransactionTimedOutException(message);
}

void StoreFrame::poolStepFailed(const std::exception_ptr& failure, PoolStepCodes codes) {
    if (common::control::KAVROException::hasCause<common::control::KAVROException>(failure))
        std::rethrow_exception(failure);
    // The step's message, logged at INFO under the step's code.
    const std::string message = common::control::failureMessage(failure);
    c_.logger.log(Level::INFO, codes.failed, message, kService);
    throw integration::CertificatesUpdateException(message, std::nullopt, failure);
}

void StoreFrame::poolStepInterrupted(const std::exception_ptr& cause, PoolStepCodes codes) {
    std::string message = common::control::failureMessage(cause);
    message = "The worker pool ended the step before it gave a result" +
              (message.empty() ? std::string(".") : ": " + message);
    if (codes.interrupted) c_.logger.log(Level::INFO, codes.interrupted, message, kService);
    throw integration::CertificatesUpdateException(message, std::nullopt, cause);
}

}  // namespace mervane::certificates::service
