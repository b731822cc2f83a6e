#pragma once

// Where the application database and the data files' archives lie, and the key the database
// file is encrypted with, all built from the settings the same way for the recovery check, the
// backup and the server frame that opens the database:
//   database          data path + database name + ".mv.db"
//   database archive  data path + database name + "_backup.zip"  (one entry: name + ".mv.db")
//   audit-log store   data path + database name + "Logs.db"
//   coupling store    data path + database name + "Coupling.db"
//   coupling archive  data path + database name + "Coupling_backup.zip" (one entry: name + "Coupling.db")
// The data path ends with a separator; the parts are joined without one.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/control/secret.hpp"

namespace mervane::system {

// Reads a setting; the empty text when it has no value.
using SettingReader = std::function<std::string(std::string_view key)>;

struct DataFiles {
    // Setting that holds the database password: the file key and the user password separated
    // by one blank (a secret, never logged). Without it the runtime secret keys the database.
    static constexpr std::string_view DATABASE_PASSWORD_SETTING = "datasource.password";
    // Setting that names the schema the database must hold; "MERVANE" when unset.
    static constexpr std::string_view DEFAULT_SCHEMA_SETTING = "datasource.default.schema";

    std::string dataPath;
    std::string databaseName;

    static DataFiles fromSettings(const SettingReader& read);

    std::filesystem::path database() const { return dataPath + databaseName + ".mv.db"; }
    std::filesystem::path databaseArchive() const { return dataPath + databaseName + "_backup.zip"; }
    std::string databaseEntry() const { return databaseName + ".mv.db"; }
    std::filesystem::path logStore() const { return dataPath + databaseName + "Logs.db"; }
    std::filesystem::path couplingStore() const { return dataPath + databaseName + "Coupling.db"; }
    std::filesystem::path couplingArchive() const {
        return dataPath + databaseName + "Coupling" + "_backup.zip";
    }
    std::string couplingEntry() const { return databaseName + "Coupling.db"; }
    // The directory the data path names (the data path may end with a separator).
    std::filesystem::path directory() const;
};

// The key of the database file: the part of the password setting before its first blank, or the
// runtime secret when the setting is empty (so no built-in password ever protects the file, and
// the secret never goes into the settings); empty when there is neither.
common::control::Secret databaseFileKey(const SettingReader& read,
                                        const common::control::SecretSource& runtimeSecret);
std::string defaultSchema(const SettingReader& read);

}  // namespace mervane::system
