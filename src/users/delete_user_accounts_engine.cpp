#include "users/delete_user_accounts_engine.hpp"

#include "common/control/logger.hpp"

namespace mervane::users {

namespace {
// The rows of a user's store, dependants first. Every value is the bound user id.
const char* const kStoreRows[] = {
    "DELETE FROM R_USER_CERTIFICATES WHERE USER_F_ID = ?1",
    "DELETE FROM R_KEY_STORE WHERE R_USER = ?1 OR R_CERTIFICATE IN (SELECT F_ID FROM R_CERTIFICATE WHERE "
    "F_USER_ID = ?1)",
    "DELETE FROM MANIFEST_DATA WHERE F_CERTIFICATE_ID IN (SELECT F_ID FROM R_CERTIFICATE WHERE F_USER_ID = "
    "?1)",
    "DELETE FROM R_ECUTM_RRP WHERE F_USER_ID = ?1",
    "DELETE FROM R_PRE_SUPPLY_CONFIGURATION WHERE R_USER = ?1",
    "DELETE FROM R_CERTIFICATE WHERE F_USER_ID = ?1",
};
}  // namespace

void DeleteUserAccountsEngine::deleteAccount(const std::string& userId) {
    deleteIn(db::Propagation::Required, userId);
}

void DeleteUserAccountsEngine::deleteAccNewTransc(const std::string& userId) {
    deleteIn(db::Propagation::RequiresNew, userId);
}

void DeleteUserAccountsEngine::deleteIn(db::Propagation propagation, const std::string& userId) {
    transactions_.run(propagation, [&] {
        db::Transaction& tx = transactions_.requireCurrent("deleteAccount");
        db::EntityManager& em = db::EntityManager::of(tx);
        em.flush();
        // Loaded certificates and key pairs of this user must not be written back afterwards.
        em.clear();
        for (const char* sql : kStoreRows) em.execute(sql, {db::Value(userId)}, false);
        users_.deleteUserById(userId);
        logger_.logWithTranslation(common::control::Level::INFO, "000065", "deleteAccountWasCalled", {},
                                   "DeleteUserAccountsEngine");
    });
}

}  // namespace mervane::users
