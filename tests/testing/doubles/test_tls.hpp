#pragma once

// TLS material of the test doubles, made fresh at every start: a test TLS root CA and one
// server certificate under it for "localhost" and 127.0.0.1 (ECDSA P-256, OpenSSL). The
// server trusts the root only through its test setting for an extra trusted CA file
// (security.test.trusted.ca.file), which writeCaFile fills; nothing of it is built in.

#include <filesystem>
#include <string>

namespace mervane::testing::doubles {

class TestTls {
public:
    // Generates the keys and certificates (a few milliseconds).
    TestTls();

    const std::string& caCertificatePem() const { return caPem_; }
    const std::string& serverCertificatePem() const { return serverPem_; }
    const std::string& serverKeyPem() const { return serverKeyPem_; }

    // Writes the CA certificate as PEM to `file` (created or replaced) and returns the path.
    std::filesystem::path writeCaFile(const std::filesystem::path& file) const;

private:
    std::string caPem_;
    std::string serverPem_;
    std::string serverKeyPem_;
};

}  // namespace mervane::testing::doubles
