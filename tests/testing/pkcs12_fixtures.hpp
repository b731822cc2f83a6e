#pragma once

// Test material for the PKCS#12 code: keys, certificates and PKCS#12 files produced by OpenSSL
// itself (its PKCS12_create and its command-line tool), as an independent producer and checker.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/control/bytes.hpp"
#include "common/control/openssl_handles.hpp"

namespace mervane::testing::pkcs12 {

using common::control::Bytes;

using Key = common::control::EvpPkeyPtr;
using Cert = common::control::X509Ptr;

Key generateEcKey();
Key generateEd25519Key();

// A certificate for `subjectCn` with subject and authority key identifiers; self-signed when no
// issuer is given. `ca` adds basicConstraints CA:TRUE.
Cert makeCertificate(const std::string& subjectCn, EVP_PKEY* subjectKey, const X509* issuer,
                     EVP_PKEY* issuerKey, bool ca, long serial = 1);

Bytes der(const X509* cert);
Bytes pkcs8(EVP_PKEY* key);

struct P12Options {
    std::optional<std::string> name;  // friendly name
    int keyPbe = 0;                   // NID; 0 = OpenSSL's default (PBES2/AES-256)
    int certPbe = 0;                  // NID; -1 = certificates not encrypted
    int macIterations = 2048;         // -1 = no MAC
    int iterations = 2048;
    const EVP_MD* macMd = nullptr;  // nullptr = SHA-256
};
// OpenSSL's own PKCS12_create, as an independent producer of files to read.
Bytes opensslPkcs12(const char* password, EVP_PKEY* key, X509* cert, const std::vector<X509*>& cas,
                    const P12Options& options = {});

// A scratch directory removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);
void writePem(const std::filesystem::path& path, EVP_PKEY* key);
void writePem(const std::filesystem::path& path, const std::vector<X509*>& certs);

// Runs a shell command; returns its exit code and puts stdout+stderr into `output`.
int run(const std::string& command, std::string* output = nullptr);

}  // namespace mervane::testing::pkcs12
