#include <gtest/gtest.h>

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
        c->setType(CertificateType::ROOT_CA_CERTIFICATE);
        c->setState(CertificateState::ISSUED);
        c->setSubject(subject);
        c->setStatus(std::string("1"));
        return c;
    }
    // Certificates refer to their owner and the owner lists them: break the loop for the leak
    // checker once a test is done with the objects.
    static void release(const UserPtr& user) {
        if (user && user->certificatesLoaded()) {
            for (auto& c : user->getCertificates()) c->setUser(nullptr);
            user->setCertificates({});
        }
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
    release(first);
    EXPECT_EQ(count("SELECT count(*) FROM R_USER_CERTIFICATES WHERE USER_F_ID = ?1", id), 2);
    EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE WHERE F_USER_ID = ?1", id), 2);

    UserPtr second;
    transactions->run([&] {
        second = *repository->findUserById(id);
        auto& list = second->getCertificates();
        ASSERT_EQ(list.size(), 2U);
        EXPECT_EQ(list[0]->getSubject(), "CN=Root A");
        EXPECT_EQ(list[1]->getSubject(), "CN=Root B");
        list.erase(list.begin());
    });
    release(second);
    EXPECT_EQ(count("SELECT count(*) FROM R_USER_CERTIFICATES WHERE USER_F_ID = ?1", id), 1);
    EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE WHERE F_USER_ID = ?1", id), 2)
        << "taking a certificate out of the list only unlinks it";

    // Read after its transaction has ended: loaded on a fresh connection.
    UserPtr detached = *repository->findUserById(id);
    EXPECT_EQ(detached->getCertificates().size(), 1U);
    release(detached);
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
    release(loaded);
    accounts->deleteAccount(id);
    for (const char* table : {"R_USER", "R_CERTIFICATE", "R_KEY_STORE", "R_USER_CERTIFICATES", "R_USER_CONFIGURATIONS",
                              "R_CONFIGURATION"}) {
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
}

}  // namespace
}  // namespace mervane::users::testing
