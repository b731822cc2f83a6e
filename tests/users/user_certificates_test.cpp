#include <gtest/gtest.h>

#include "db/entity_manager.hpp"
#include "users_fixture.hpp"

namespace mervane::users::testing {
namespace {

using certificates::entity::CertificateState;
using certificates::entity::CertificateType;
using certificates::entity::MervaneCertificate;

class UserCertificatesTest : public UsersFixture {
protected:
    std::shared_ptr<MervaneCertificate> certificate(const UserPtr& owner, const std::string& subject) {
        auto c = std::make_shared<MervaneCertificate>();
        c->setUser(owner);
        c->store.storedType = CertificateType::ROOT_CA_CERTIFICATE;
        c->store.storedState = CertificateState::ISSUED;
        c->x509.subject = subject;
        c->workstation.storedStatus = std::string("1");
        return c;
    }
};

TEST_F(UserCertificatesTest, ListedCertificatesAreStoredLinkedAndUnlinked) {
    auto user = std::make_shared<MervaneUser>();
    user->setUserName(std::string("wendy"));
    repository->create(user);
    const std::string id = user->getEntityId().value();

    UserPtr first;
    transactions->run([&] {
        first = *repository->findUserById(id);
        first->getCertificates().push_back(certificate(first, "CN=Root A"));
        first->getCertificates().push_back(certificate(first, "CN=Root B"));
    });
    EXPECT_EQ(count("SELECT count(*) FROM R_USER_CERTIFICATES WHERE USER_F_ID = ?1", id), 2);
    EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE WHERE F_USER_ID = ?1", id), 2);

    UserPtr second;
    transactions->run([&] {
        second = *repository->findUserById(id);
        auto& list = second->getCertificates();
        ASSERT_EQ(list.size(), 2U);
        EXPECT_EQ(list[0]->x509.subject, "CN=Root A");
        EXPECT_EQ(list[1]->x509.subject, "CN=Root B");
        list.erase(list.begin());
    });
    EXPECT_EQ(count("SELECT count(*) FROM R_USER_CERTIFICATES WHERE USER_F_ID = ?1", id), 1);
    EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE WHERE F_USER_ID = ?1", id), 2)
        << "taking a certificate out of the list only unlinks it";

    // Read after its transaction has ended: loaded on a fresh connection.
    UserPtr detached = *repository->findUserById(id);
    EXPECT_EQ(detached->getCertificates().size(), 1U);
}

TEST_F(UserCertificatesTest, ALoadedStoreIsFreedWithItsUserAndItsRowsKeepTheirOwner) {
    auto user = std::make_shared<MervaneUser>();
    user->setUserName(std::string("yuri"));
    repository->create(user);
    const std::string id = user->getEntityId().value();
    transactions->run(
        [&] { (*repository->findUserById(id))->getCertificates().push_back(certificate(user, "CN=Root")); });

    std::weak_ptr<User> owner;
    std::weak_ptr<certificates::entity::Certificate> held;
    std::shared_ptr<certificates::entity::Certificate> kept;
    transactions->run([&] {
        UserPtr loaded = *repository->findUserById(id);
        ASSERT_EQ(loaded->getCertificates().size(), 1U);
        owner = loaded;
        held = loaded->getCertificates().front();
        kept = loaded->getCertificates().front();
        EXPECT_EQ(kept->getUser(), loaded);
    });
    user.reset();
    EXPECT_TRUE(owner.expired()) << "the certificates must not keep their owner alive";
    ASSERT_FALSE(held.expired());
    EXPECT_EQ(kept->getUser(), nullptr);

    // A row written after its owner object is gone keeps its owner.
    kept->x509.subject = std::string("CN=Root renamed");
    transactions->run([&] {
        db::EntityManager::of(*transactions->current())
            .merge(kept, db::entityMeta<certificates::entity::Certificate>());
    });
    EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE WHERE F_USER_ID = ?1", id), 1);
    kept.reset();
    EXPECT_TRUE(held.expired());
}

TEST_F(UserCertificatesTest, AccountDeletionTakesTheWholeStore) {
    auto user = std::make_shared<MervaneUser>();
    user->setUserName(std::string("xena"));
    user->getConfigurations().push_back(std::make_shared<Configuration>("A", "1"));
    repository->create(user);
    const std::string id = user->getEntityId().value();
    UserPtr loaded;
    transactions->run([&] {
        loaded = *repository->findUserById(id);
        auto root = certificate(loaded, "CN=Root");
        loaded->getCertificates().push_back(root);
        loaded->getKeyPairs().push_back(std::make_shared<UserKeyPair>("01", "sealed", loaded, root));
    });
    accounts->deleteAccount(id);
    for (const char* table : {"R_USER", "R_CERTIFICATE", "R_KEY_STORE", "R_USER_CERTIFICATES",
                              "R_USER_CONFIGURATIONS", "R_CONFIGURATION"}) {
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
}

}  // namespace
}  // namespace mervane::users::testing
