/*
 * Keeps table log_record in step with the entries of map 'd' through a list of marked ids.
 * Triggers write each changed key to log_stale, and refresh() rebuilds the rows of those keys from
 * the stored JSON and then empties the list. prepareStore() creates the tables, marks everything
 * once in a store that has no projection yet, and runs refresh(). On the reading side,
 * prepareReader() registers the SQL text test, and serves() tells whether the rows can stand in
 * for the records.
 */
#include "logs/log_projection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "db/database.hpp"
#include "logs/kavro_log.hpp"
#include "logs/log_message_index.hpp"
#include "logs/log_store.hpp"

namespace mervane::logs::projection {

namespace {

// Every statement can run again at each opening. log_stale.id has no declared type, so a key keeps
// the type it was stored with. An update marks the old and the new key, because it may move an
// entry from one to the other. The partial indexes hold only rows with a level-map text and
// irregular rows, which keeps them small.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS log_record (id INTEGER PRIMARY KEY, type TEXT, created INTEGER, message TEXT,"
    " actual TEXT, valid INTEGER, regular INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS log_record_type ON log_record (type);"
    "CREATE INDEX IF NOT EXISTS log_record_created ON log_record (created);"
    "CREATE INDEX IF NOT EXISTS log_record_valid ON log_record (valid);"
    "CREATE INDEX IF NOT EXISTS log_record_actual ON log_record (actual) WHERE actual IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS log_record_irregular ON log_record (id) WHERE regular = 0;"
    "CREATE TABLE IF NOT EXISTS log_stale (id PRIMARY KEY NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS log_projection (version INTEGER NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS log_record_put AFTER INSERT ON kv_entry WHEN NEW.map = 'd'"
    " BEGIN INSERT OR IGNORE INTO log_stale (id) VALUES (NEW.key); END;"
    "CREATE TRIGGER IF NOT EXISTS log_record_change AFTER UPDATE ON kv_entry WHEN NEW.map = 'd' OR OLD.map = "
    "'d'"
    " BEGIN INSERT OR IGNORE INTO log_stale (id) VALUES (OLD.key); INSERT OR IGNORE INTO log_stale (id)"
    " VALUES (NEW.key); END;"
    "CREATE TRIGGER IF NOT EXISTS log_record_remove AFTER DELETE ON kv_entry WHEN OLD.map = 'd'"
    " BEGIN INSERT OR IGNORE INTO log_stale (id) VALUES (OLD.key); END;";

bool listed(const std::string& type) {
    const auto& levels = levelList();
    return std::find(levels.begin(), levels.end(), type) != levels.end();
}

// Called by SQLite for each row tested. The matcher is built on the first call and kept as
// auxiliary data of the second argument, so a constant search text is prepared once and not for
// every record. A NULL message never matches.
void logContains(sqlite3_context* context, int, sqlite3_value** arguments) {
    try {
        const auto* text = sqlite3_value_text(arguments[0]);
        if (text == nullptr) {
            sqlite3_result_int(context, 0);
            return;
        }
        auto* matcher = static_cast<MessageMatcher*>(sqlite3_get_auxdata(context, 1));
        if (matcher == nullptr) {
            const auto* needle = sqlite3_value_text(arguments[1]);
            const std::string_view source(
                reinterpret_cast<const char*>(needle ? needle : reinterpret_cast<const unsigned char*>("")),
                static_cast<std::size_t>(sqlite3_value_bytes(arguments[1])));
            auto made = std::make_unique<MessageMatcher>(source);
            // The answer is taken before the matcher is handed over: SQLite owns it from then on
            // and may delete it at once, even inside sqlite3_set_auxdata.
            const bool found =
                made->contains(std::string_view(reinterpret_cast<const char*>(text),
                                                static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]))));
            sqlite3_set_auxdata(context, 1, made.release(),
                                [](void* p) { delete static_cast<MessageMatcher*>(p); });
            sqlite3_result_int(context, found ? 1 : 0);
            return;
        }
        sqlite3_result_int(context, matcher->contains(std::string_view(
                                        reinterpret_cast<const char*>(text),
                                        static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]))))
                                        ? 1
                                        : 0);
    } catch (const std::exception& e) {
        // An exception must not pass through SQLite's C frames, so the matcher's failure becomes
        // an error of the statement.
        sqlite3_result_error(context, e.what(), -1);
    }
}

}  // namespace

void prepareStore(db::Connection& connection) {
    connection.executeScript(kSchema);
    auto built = connection.prepare("SELECT count(*) FROM log_projection");
    const bool first = built.step() && built.getInt64(0) == 0;
    // Ends the read of log_projection before the same connection writes to that table.
    built.reset();
    if (first) {
        // A store written before the projection existed: every record is described once now.
        connection.execute("INSERT OR IGNORE INTO log_stale (id) SELECT key FROM kv_entry WHERE map = 'd'");
        // This row is the sign that the first marking is done; without it each opening would
        // describe every record again.
        connection.execute("INSERT INTO log_projection (version) VALUES (1)");
    }
    refresh(connection);
}

void refresh(db::Connection& connection) {
    struct Marked {
        db::Value id;
        db::Value value;
    };
    std::vector<Marked> marked;
    {
        // The left join keeps ids whose entry is gone, with a NULL value. All rows are read before
        // the first change, so no select is open on log_stale while the loop writes.
        auto select = connection.prepare(
            "SELECT s.id, e.value FROM log_stale s LEFT JOIN kv_entry e ON e.map = 'd' AND e.key = s.id");
        while (select.step()) marked.push_back({select.getValue(0), select.getValue(1)});
    }
    if (marked.empty()) return;
    auto remove = connection.prepare("DELETE FROM log_record WHERE id = ?1");
    auto insert = connection.prepare(
        "INSERT INTO log_record (id, type, created, message, actual, valid, regular) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7)");
    for (const auto& entry : marked) {
        // A key that is no id never has a row; serves() sees such keys in "d" itself.
        const auto* id = std::get_if<std::int64_t>(&entry.id);
        if (id == nullptr) continue;
        // The old row goes in every case: the insert below then cannot collide with it, and a
        // deleted entry is left without a row.
        remove.bind(1, *id).execute();
        remove.reset();
        const auto* text = std::get_if<std::string>(&entry.value);
        if (std::holds_alternative<std::monostate>(entry.value)) continue;
        std::optional<KAVROLog> record;
        if (text != nullptr) {
            // With exceptions switched off, malformed text gives a discarded value that is no
            // object, so it ends up as an irregular row.
            const auto json = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
            const auto member = [&](const char* name) {
                return json.is_object() ? json.find(name) : json.end();
            };
            if (json.is_object() && member("type") != json.end() && member("type")->is_string() &&
                member("message") != json.end() && member("message")->is_string() &&
                member("createTimestamp") != json.end() && member("createTimestamp")->is_number_integer()) {
                try {
                    record = KAVROLog::fromJson(json);
                } catch (const std::exception&) {
                    record.reset();
                }
            }
        }
        // Bindings outlive a reset. An irregular row binds only its id and `regular`, and would
        // otherwise take over the type and message of the record before it.
        insert.clearBindings();
        insert.bind(1, *id);
        if (record) {
            const std::string type = *record->getType();
            insert.bind(2, type)
                .bind(3, record->getCreateTimestamp())
                .bind(4, *record->getMessage())
                .bind(6, record->validateLogChecksum())
                .bind(7, std::int64_t{1});
            // For other types `actual` stays NULL, which keeps them out of its partial index and
            // marks them as not in the level list.
            if (listed(type)) insert.bind(5, LogsRepository::getActualMessage(*record));
        } else {
            insert.bind(7, std::int64_t{0});
        }
        insert.execute();
        insert.reset();
    }
    // Clears the marks of skipped keys too. It has to commit together with the rows above, or a
    // failure between the two would lose changes.
    connection.execute("DELETE FROM log_stale");
}

// SQL functions belong to one connection, so each reader needs this call before it prepares a
// statement that uses log_contains.
void prepareReader(db::Connection& connection) {
    const int rc =
        sqlite3_create_function(connection.handle(), "log_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                nullptr, &logContains, nullptr, nullptr);
    if (rc != SQLITE_OK) connection.raise(rc, "registering log_contains");
}

// The answer holds for the whole store: one irregular row or one mark still waiting is enough for
// false. Each EXISTS stops at its first hit, so nothing is counted.
bool serves(db::Connection& connection) {
    auto irregular = connection.prepare(
        "SELECT EXISTS (SELECT 1 FROM log_record WHERE regular = 0)"
        " OR EXISTS (SELECT 1 FROM kv_entry WHERE map = 'd' AND key >= '')"
        " OR EXISTS (SELECT 1 FROM log_stale)");
    return irregular.step() && irregular.getInt64(0) == 0;
}

}  // namespace mervane::logs::projection
