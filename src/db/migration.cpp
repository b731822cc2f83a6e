/*
 * Brings a database's schema up to date by running numbered SQL scripts in ascending version
 * order, skipping those that a history table already lists. The constructor turns script names
 * into a sorted list, migrate() compares that list with the history, and apply() runs one script
 * and writes its history row in the same transaction. That row is what stops a script from running
 * again on the next start. The connection must have no open transaction when migrate() is called.
 * openMigrated() does the whole sequence before handing the database out.
 */
#include "db/migration.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <set>

namespace mervane::db {

namespace {

// Guards names that are pasted into SQL text: a quote cannot pass, so a name cannot end the quoted
// identifier early.
bool isIdentifier(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// A table that does not exist yields no rows and so counts as lacking the column; the guarded
// statement is then run.
bool columnExists(Connection& c, const std::string& table, const std::string& column) {
    if (!isIdentifier(table) || !isIdentifier(column)) {
        throw IllegalArgumentException("bad identifier in migration directive: " + table + "." + column);
    }
    // Table-valued pragmas (with bound arguments) are newer than this engine; the names come
    // from the embedded scripts and are checked above.
    auto st = c.prepare("PRAGMA table_info(\"" + table + "\")");
    while (st.step()) {
        // Result column 1 of table_info holds the name; SQLite compares names without regard to
        // ASCII case, and so does this.
        if (sqlite3_stricmp(st.getText(1).c_str(), column.c_str()) == 0) return true;
    }
    return false;
}

// The primary key admits one row per version: recording a version twice fails and takes that
// script's transaction down with it.
void ensureHistory(Connection& c) {
    c.execute(
        "CREATE TABLE IF NOT EXISTS MERVANE_SCHEMA_HISTORY ("
        " VERSION INTEGER NOT NULL PRIMARY KEY,"
        " DESCRIPTION VARCHAR(200) NOT NULL,"
        " SCRIPT VARCHAR(1000) NOT NULL,"
        " INSTALLED_ON TIMESTAMP NOT NULL,"
        " EXECUTION_TIME INTEGER NOT NULL)");
}

// Lets the history be read on a database that was never migrated, where selecting from the missing
// table would be an error.
bool historyExists(Connection& c) {
    auto st =
        c.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    st.bind(1, MigrationRunner::historyTable);
    st.step();
    return st.getInt64(0) > 0;
}

// Runs the statements of a trusted script one by one, honouring the directive comments.
void runScript(Connection& c, std::string_view sql) {
    // The whole line must match; the trailing blanks in the pattern also absorb the carriage
    // return of a CRLF script.
    static const std::regex directive(R"(--\s*@if-column-absent\s+(\w+)\s+(\w+)\s*)");
    std::size_t pos = 0;
    while (pos < sql.size()) {
        std::optional<std::pair<std::string, std::string>> onlyIfAbsent;
        // Leading blanks and comment lines; a directive applies to the statement after it.
        for (;;) {
            while (pos < sql.size() && std::isspace(static_cast<unsigned char>(sql[pos]))) ++pos;
            // At the end of the text pos equals the size, which compare() accepts as an empty
            // piece, so the loop ends here.
            if (sql.compare(pos, 2, "--") != 0) break;
            std::size_t end = sql.find('\n', pos);
            if (end == std::string_view::npos) end = sql.size();
            std::string line(sql.substr(pos, end - pos));
            std::smatch m;
            // Ordinary comment lines leave a directive in force; a second directive before the
            // same statement replaces the first.
            if (std::regex_match(line, m, directive)) onlyIfAbsent = std::make_pair(m[1].str(), m[2].str());
            pos = end;
        }
        if (pos >= sql.size()) break;
        if (onlyIfAbsent && columnExists(c, onlyIfAbsent->first, onlyIfAbsent->second)) {
            // Skip the statement unprepared: preparing it may already fail (a duplicate column).
            std::size_t end = pos;
            for (;;) {
                end = sql.find(';', end);
                if (end == std::string_view::npos) {
                    end = sql.size();
                    break;
                }
                ++end;
                // A semicolon inside a literal or trigger body does not end the statement. With
                // DEFAULT 'a;b'; the first one leaves the text incomplete, so the search goes on
                // to the last.
                if (sqlite3_complete(std::string(sql.substr(pos, end - pos)).c_str())) break;
            }
            pos = end;
            continue;
        }
        sqlite3_stmt* raw = nullptr;
        const char* start = sql.data() + pos;
        const char* tail = nullptr;
        // Compiles only the first statement and sets tail behind it. Each statement is prepared
        // after the previous one has run, so it can use tables created just before.
        int rc = sqlite3_prepare_v2(c.handle(), start, static_cast<int>(sql.size() - pos), &raw, &tail);
        if (rc != SQLITE_OK) c.raise(rc, "preparing migration statement");
        std::size_t consumed = static_cast<std::size_t>(tail - start);
        if (raw == nullptr) {  // only a semicolon or comments
            // Moves on by at least one character, so the loop cannot stall.
            pos += consumed > 0 ? consumed : 1;
            continue;
        }
        do {
            rc = sqlite3_step(raw);
        } while (rc == SQLITE_ROW);
        if (rc != SQLITE_DONE) {
            // Copied before finalizing, which frees the string that sqlite3_sql returns.
            std::string text = sqlite3_sql(raw) != nullptr ? sqlite3_sql(raw) : "";
            sqlite3_finalize(raw);
            c.raise(rc, "migration statement " + text);
        }
        sqlite3_finalize(raw);
        pos += consumed;
    }
}

}  // namespace

MigrationRunner::MigrationRunner(const std::map<std::string_view, std::string_view>& scripts) {
    static const std::regex name(R"(V([0-9]+)__([A-Za-z0-9_]+)\.sql)");
    std::set<int> seen;
    for (const auto& [file, sql] : scripts) {
        std::string f(file);
        std::smatch m;
        if (!std::regex_match(f, m, name)) throw MigrationException("not a migration script name: " + f, 0);
        int version = std::stoi(m[1].str());
        // File names differ as map keys yet can share a number: V2__a.sql and V02__b.sql are both
        // version 2.
        if (!seen.insert(version).second) {
            throw MigrationException("migration version " + std::to_string(version) + " given twice",
                                     version);
        }
        scripts_.push_back(MigrationScript{version, m[2].str(), f, sql});
    }
    // The map orders by text, which puts V10__x.sql before V2__x.sql; migrate() needs numeric
    // order.
    std::sort(scripts_.begin(), scripts_.end(),
              [](const MigrationScript& a, const MigrationScript& b) { return a.version < b.version; });
}

std::vector<int> MigrationRunner::appliedVersions(Connection& connection) {
    std::vector<int> versions;
    if (!historyExists(connection)) return versions;
    auto st = connection.prepare("SELECT VERSION FROM MERVANE_SCHEMA_HISTORY ORDER BY VERSION");
    while (st.step()) versions.push_back(st.getInt(0));
    return versions;
}

int MigrationRunner::currentVersion(Connection& connection) {
    auto versions = appliedVersions(connection);
    // The list is ascending, so its last element is the highest version; 0 means nothing was
    // applied.
    return versions.empty() ? 0 : versions.back();
}

std::vector<int> MigrationRunner::migrate(Connection& connection, const common::control::Clock& clock,
                                          std::optional<int> upToVersion) const {
    if (connection.inTransaction()) {
        throw IllegalTransactionStateException("migrations must not run inside a transaction");
    }
    ensureHistory(connection);
    auto done = appliedVersions(connection);
    std::set<int> applied(done.begin(), done.end());
    std::vector<int> ran;
    for (const auto& script : scripts_) {
        if (upToVersion && script.version > *upToVersion) break;
        // Tests membership, not the highest version: with 1 and 3 recorded, a script 2 still runs.
        // Scripts finished before a later one fails stay committed.
        if (applied.count(script.version) != 0) continue;
        apply(connection, script, clock);
        ran.push_back(script.version);
    }
    return ran;
}

void MigrationRunner::apply(Connection& connection, const MigrationScript& script,
                            const common::control::Clock& clock) const {
    // Table rebuilds drop and re-create tables that others refer to: enforcement pauses for the
    // script (the pragma has no effect inside a transaction, so it is set around it).
    bool foreignKeys = false;
    {
        auto st = connection.prepare("PRAGMA foreign_keys");
        if (st.step()) foreignKeys = st.getBool(0);
    }
    // Uses the raw call because it must not throw while an error is being handled, and leaves
    // enforcement off if it was off before.
    auto restore = [&]() noexcept {
        if (foreignKeys)
            sqlite3_exec(connection.handle(), "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    };
    connection.execute("PRAGMA foreign_keys=OFF");
    // The script's running time is kept in the history: measured on the clock its row is stamped with.
    const auto started = clock.now();
    try {
        // Takes the write lock at once, so a competing writer is met before the script has changed
        // anything.
        connection.execute("BEGIN IMMEDIATE");
        runScript(connection, script.sql);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
        connection
            .prepare(
                "INSERT INTO MERVANE_SCHEMA_HISTORY (VERSION, DESCRIPTION, SCRIPT, INSTALLED_ON, "
                "EXECUTION_TIME) "
                "VALUES (?1, ?2, ?3, ?4, ?5)")
            .bind(1, script.version)
            .bind(2, script.description)
            .bind(3, script.fileName)
            .bind(4, clock.wallMillis())
            .bind(5, static_cast<std::int64_t>(elapsed.count()))
            .execute();
        connection.execute("COMMIT");
    } catch (const std::exception& e) {
        if (connection.inTransaction())
            sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        restore();
        throw MigrationException("migration " + script.fileName + " failed: " + e.what(), script.version,
                                 std::current_exception());
    }
    restore();
}

std::filesystem::path databaseFile(const std::filesystem::path& dataDirectory, std::string_view name) {
    return dataDirectory / (std::string(name) + ".mv.db");
}

// A failing migration throws out of here, so the caller does not receive a partly migrated
// database.
std::shared_ptr<Database> openMigrated(const std::filesystem::path& file, std::string key,
                                       const common::control::Clock& clock,
                                       const Database::Options& options) {
    auto database = Database::open(file, std::move(key), options);
    {
        auto connection = database->acquire();
        MigrationRunner().migrate(*connection, clock);
    }
    return database;
}

}  // namespace mervane::db
