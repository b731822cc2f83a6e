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

common::control::Secret databaseFileKey(const SettingReader& read,
                                        const common::control::SecretSource& runtimeSecret) {
    const common::control::Secret password(read(DataFiles::DATABASE_PASSWORD_SETTING));
    if (!password.empty())
        return common::control::Secret(password.text().substr(0, password.text().find(' ')));
    if (auto secret = runtimeSecret ? runtimeSecret() : std::nullopt) return std::move(*secret);
    return {};
}

std::string defaultSchema(const SettingReader& read) {
    std::string schema = read(DataFiles::DEFAULT_SCHEMA_SETTING);
    return schema.empty() ? std::string("MERVANE") : schema;
}

}  // namespace mervane::system
