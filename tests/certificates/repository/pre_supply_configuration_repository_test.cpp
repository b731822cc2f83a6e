/*
 * Runs the pre-supply configuration repository against a real database, using the owners and
 * transaction manager that the shared fixture sets up. Rows go in through add, which commits each
 * one in its own transaction, and the tests then read them back inside one run call. Between them
 * the tests cover the split by owner, the order of the rows, the counts returned by deletes, and
 * which operations need a transaction already open. The last test needs no database and checks the
 * names of the statuses.
 */
#include "certificates/repository/pre_supply_configuration_repository.hpp"

#include <gtest/gtest.h>

#include "db/persistence_exception.hpp"
#include "repository_fixture.hpp"

namespace mervane::certificates::repository::testing {
namespace {

using entity::PreSupplyConfiguration;
using entity::PreSupplyConfigurationStatus;

class PreSupplyConfigurationRepositoryTest : public RepositoryFixture {
protected:
    void SetUp() override {
        // The base must be set up first: it makes the transaction manager that the repository is
        // built on.
        RepositoryFixture::SetUp();
        vins = std::make_unique<PreSupplyConfigurationRepository>(*transactions);
    }

    // Returns the row as create gives it back, with the entity id that the tests use for later
    // lookups.
    PreSupplyConfiguration add(const UserPtr& owner, std::string vin,
                               std::optional<PreSupplyConfigurationStatus> status) {
        return transactions->run([&] {
            return vins->create({"", *owner->getEntityId(), std::move(vin), status});
        });
    }
    // Keeps the order of the rows, so comparing the result also checks how the repository sorted
    // them.
    static std::vector<std::string> vinsOf(const std::vector<PreSupplyConfiguration>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.targetVIN);
        return out;
    }

    std::unique_ptr<PreSupplyConfigurationRepository> vins;
};

TEST_F(PreSupplyConfigurationRepositoryTest, RowsBelongToTheirUserInStoredOrder) {
    // The VIN ending in 2 is stored before the one ending in 1, so insertion order can be told
    // from an order by VIN.
    const auto first = add(alice, "WDB00000000000002", PreSupplyConfigurationStatus::SUCCESS);
    add(bob, "WDB00000000000009", PreSupplyConfigurationStatus::PENDING);
    add(alice, "WDB00000000000001", std::nullopt);  // stored before statuses existed
    add(alice, "WDB00000000000003", PreSupplyConfigurationStatus::PENDING);
    EXPECT_EQ(first.entityId.size(), 36u);

    transactions->run([&] {
        EXPECT_EQ(vinsOf(vins->findConfigurationsByUser(alice)),
                  (std::vector<std::string>{"WDB00000000000002", "WDB00000000000001", "WDB00000000000003"}));
        // No status counts as pending.
        EXPECT_EQ(vinsOf(vins->findPendingConfigurationsByUser(alice)),
                  (std::vector<std::string>{"WDB00000000000001", "WDB00000000000003"}));
        EXPECT_EQ(vins->countConfigurationsByUser(alice), 3);
        EXPECT_EQ(vins->countConfigurationsByUser(bob), 1);
        // The id exists but belongs to alice, so asking for it as bob finds nothing.
        EXPECT_FALSE(vins->findByIdAndUser(first.entityId, bob));
        // ASSERT stops the lambda here on an empty result, because the next check dereferences it.
        ASSERT_TRUE(vins->findByIdAndUser(first.entityId, alice));
        EXPECT_EQ(vins->findByIdAndUser(first.entityId, alice)->targetVINStatus,
                  PreSupplyConfigurationStatus::SUCCESS);
        EXPECT_TRUE(vins->findConfigurationsByUserAndVin(alice, "WDB00000000000003"));
        // This VIN is stored, but under bob.
        EXPECT_FALSE(vins->findConfigurationsByUserAndVin(alice, "WDB00000000000009"));
    });
}

TEST_F(PreSupplyConfigurationRepositoryTest, UpdateOpensATransactionAndDeletesAreBulk) {
    auto row = add(alice, "WDB00000000000002", PreSupplyConfigurationStatus::PENDING);
    add(alice, "WDB00000000000003", PreSupplyConfigurationStatus::PENDING);
    add(bob, "WDB00000000000009", PreSupplyConfigurationStatus::PENDING);
    row.targetVINStatus = PreSupplyConfigurationStatus::WARNING;
    // Called outside run on purpose: update has to manage without a transaction of the caller.
    EXPECT_EQ(vins->update(row).targetVINStatus, PreSupplyConfigurationStatus::WARNING);

    // Every other operation needs the caller's transaction.
    EXPECT_THROW(vins->findConfigurationsByUser(alice), db::TransactionRequiredException);

    transactions->run([&] {
        EXPECT_EQ(vins->findByIdAndUser(row.entityId, alice)->targetVINStatus,
                  PreSupplyConfigurationStatus::WARNING);
        EXPECT_EQ(vins->deleteById(row.entityId), 1);
        // Alice had two rows and deleteById took one, so one is left for the bulk delete; bob's
        // row must survive it.
        EXPECT_EQ(vins->deleteConfigurationsByUser(alice), 1);
        EXPECT_TRUE(vins->findConfigurationsByUser(alice).empty());
        EXPECT_EQ(vins->countConfigurationsByUser(bob), 1);
    });
}

TEST(PreSupplyConfigurationStatusNames, RoundTripAndRefuseUnknownNames) {
    for (auto status : {PreSupplyConfigurationStatus::PENDING, PreSupplyConfigurationStatus::SUCCESS,
                        PreSupplyConfigurationStatus::FAILED, PreSupplyConfigurationStatus::WARNING,
                        PreSupplyConfigurationStatus::FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_LIMIT_REACHED})
        EXPECT_EQ(entity::preSupplyConfigurationStatusFromName(entity::name(status)), status);
    // An unknown spelling, here lower case, gives an empty result rather than an exception.
    EXPECT_FALSE(entity::preSupplyConfigurationStatusFromName("pending"));
}

}  // namespace
}  // namespace mervane::certificates::repository::testing
