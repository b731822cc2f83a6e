# Third-party libraries, found once and exposed as imported targets.
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(CURL REQUIRED)
# Beast and Asio (header-only) carry the HTTPS and WebSocket transport.
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Util Net NetSSL Crypto XML Zip JSON)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# JOSE: the identity provider's key set and the signatures of its ID tokens.
pkg_check_modules(CJOSE REQUIRED IMPORTED_TARGET cjose)

# SQLCipher replaces SQLite; the codec API needs this define wherever the header is used.
if(NOT TARGET mervane::sqlcipher)
  add_library(mervane::sqlcipher INTERFACE IMPORTED)
  target_link_libraries(mervane::sqlcipher INTERFACE PkgConfig::SQLCIPHER)
  target_compile_definitions(mervane::sqlcipher INTERFACE SQLITE_HAS_CODEC)
endif()
