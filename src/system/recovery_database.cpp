#include "system/recovery_database.hpp"

namespace mervane::system {

DataFiles DataFiles::fromSettings(const SettingReader& read) {
    return DataFiles{read("program.data.path"), read("datasource.name")};
}

std::filesystem::path DataFiles::directory() const {
    std::filesystem::path path(dataPath);
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
    return path;
}

std::string databaseFileKey(const SettingReader& read) {
    const std::string password = read(DataFiles::DATABASE_PASSWORD_SETTING);
    return password.substr(0, password.find(' '));
}

std::string defaultSchema(const SettingReader& read) {
    std::string schema = read(DataFiles::DEFAULT_SCHEMA_SETTING);
    return schema.empty() ? std::string("MERVANE") : schema;
}

}  // namespace mervane::system
