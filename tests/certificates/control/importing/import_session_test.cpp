/*
 * Checks that an import session admits one import at a time. A run() that finds an import running
 * is refused with an exception and a logged warning, and only the thread that was admitted can end
 * the import through setNotRunning(). The session writes to the fixture's recording logger, so the
 * tests can judge it by its log records as well as by isRunning().
 */
#include "certificates/control/importing/import_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::control::importing {
namespace {

class ImportSessionTest : public ::testing::Test {
protected:
    common::control::MetadataManager messages;
    mervane::testing::RecordingLogger logger;
    ImportSession session{logger, messages};
};

TEST_F(ImportSessionTest, TwoParallelImportsGiveOneRefusalWithTheMessage) {
    std::atomic<int> admitted{0}, refused{0};
    std::string refusal;
    // The first barrier lets both threads call run() at about the same time. The second holds the
    // admitted thread until the other has been refused; without it the import could end early and
    // both calls would be admitted.
    std::barrier start(2), admittedBoth(2);
    auto attempt = [&] {
        start.arrive_and_wait();
        bool mine = false;
        try {
            session.run();
            mine = true;
            ++admitted;
        } catch (const common::control::StoreModificationNotAllowed& e) {
            ++refused;
            // A plain string is enough here: one thread is expected to be refused, and the main
            // thread reads the text only after both joins.
            refusal = e.getMessage();
            EXPECT_EQ(e.getMessageKey(), "operationNotAllowedImportIsRunning");
        }
        // The admitted import is still running while the other one is refused.
        admittedBoth.arrive_and_wait();
        if (mine) session.setNotRunning();
    };
    std::thread a(attempt), b(attempt);
    a.join();
    b.join();
    EXPECT_EQ(admitted, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(refusal, "Operation not allowed. Import is running");
    EXPECT_FALSE(session.isRunning());
    ASSERT_EQ(logger.withCode("000367").size(), 1u);
    EXPECT_EQ(logger.withCode("000367")[0].level, common::control::Level::WARNING);
    EXPECT_EQ(logger.withCode("000367")[0].className, "ImportSession");
}

TEST_F(ImportSessionTest, SameThreadIsRefusedAndOnlyTheOwnerEndsTheImport) {
    session.run();
    EXPECT_THROW(session.run(), common::control::StoreModificationNotAllowed);
    // A call from a foreign thread is ignored and leaves no record, which is why the log below
    // holds just one start and one stop.
    std::thread([&] { session.setNotRunning(); }).join();
    EXPECT_TRUE(session.isRunning());
    session.setNotRunning();
    EXPECT_FALSE(session.isRunning());
    ASSERT_EQ(logger.withCode("000279").size(), 2u);
    EXPECT_EQ(logger.withCode("000279")[0].message, "Import session started");
    EXPECT_EQ(logger.withCode("000279")[1].message, "Import session stopped");
}

TEST_F(ImportSessionTest, EndWithoutBeginRecordsNothing) {
    session.setNotRunning();
    EXPECT_FALSE(session.isRunning());
    EXPECT_TRUE(logger.records().empty());
    {
        // The guard starts the import when constructed and ends it at the closing brace.
        ImportSessionGuard guard(session);
        EXPECT_TRUE(session.isRunning());
    }
    EXPECT_FALSE(session.isRunning());
}

}  // namespace
}  // namespace mervane::certificates::control::importing
