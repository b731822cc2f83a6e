// What a workstation sees of certificates it imports itself, against the built program: a
// PKCS#12 file written by OpenSSL with an ETM ECU certificate of the simulated VSM and its
// RFC 8410 Ed25519 key is found for its ETM CA and signs a challenge with pure Ed25519; the
// installation's own status labels (command line or environment) are what every row shows and
// what the table filter matches.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/openssl_handles.hpp"
#include "mervane_process.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/pkcs12_fixtures.hpp"

namespace mervane::system {
namespace {

using namespace launched;
namespace base64 = common::control::base64;
using common::control::Bytes;
using nlohmann::json;
namespace forge = mervane::testing::forge;

constexpr const char* kUploadPassword = "upload-pw";

common::control::X509Ptr x509Of(const Bytes& der) {
    const unsigned char* p = der.data();
    return common::control::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::string lowerHex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

// The simulated VSM's certificate under an ETM CA, signed and keyed with pure Ed25519 under the
// standard identifier (so that OpenSSL pairs key and certificate), as an ETM backend issues it.
struct VsmSimulation {
    forge::ForgedCertificate etmCa;
    forge::ForgedCertificate certificate;
};

VsmSimulation forgeVsmSimulation() {
    auto ca = forge::forRole(forge::Role::ROOT_CA);
    ca.subject = "CN=Imported ETM CA";
    ca.signing = forge::Signing::PureEd25519;
    ca.privateKeyIdentifier = false;
    VsmSimulation forged{forge::forgeX509(ca), {}};
    auto vsm = forge::forRole(forge::Role::ETM_ECU, &forged.etmCa);
    vsm.subject = "CN=VSM_SIMU";
    vsm.signing = forge::Signing::PureEd25519;
    vsm.privateKeyIdentifier = false;
    vsm.privateExtensions.uniqueEcuIds = std::vector<std::string>{"VSM_SIMU"};
    forged.certificate = forge::forgeX509(vsm);
    return forged;
}

// OpenSSL's own PKCS#12 file of the certificate with its key (an RFC 8410 PKCS#8 key bag).
Bytes opensslPkcs12Of(const forge::ForgedCertificate& certificate) {
    const common::control::EvpPkeyPtr key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, certificate.key.secret.data(), certificate.key.secret.size()));
    const auto cert = x509Of(certificate.der);
    return mervane::testing::pkcs12::opensslPkcs12(kUploadPassword, key.get(), cert.get(), {});
}

// The browser's upload of one file in the form field "files".
Answer upload(std::uint16_t port, const std::string& fileName, const Bytes& content) {
    const std::string boundary = "importedStoreBoundary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
                       fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body.append(content.begin(), content.end());
    body += "\r\n--" + boundary + "--\r\n";
    return httpsCall(port, "POST", "/certificates/import/files",
                     {"Content-Type: multipart/form-data; boundary=" + boundary}, body);
}

Answer postJson(std::uint16_t port, const std::string& path, const std::string& body) {
    return httpsCall(port, "POST", path, {"Content-Type: application/json"}, body);
}

class ImportedStore : public ::testing::Test {
protected:
    // Starts the program with the upload password and the extra arguments; the port.
    std::uint16_t start(std::vector<std::string> arguments = {}) {
        arguments.push_back(std::string("-Dpkcs12.default.password=") + kUploadPassword);
        process = installation.launch(arguments);
        return installation.start(*process);
    }
    void TearDown() override {
        if (process && port) {
            EXPECT_EQ(Installation::shutdown(*process, port), 0) << process->output();
        }
    }

    // Uploads the PKCS#12 file of the simulated VSM; the forged certificates.
    VsmSimulation importVsmSimulation() {
        VsmSimulation forged = forgeVsmSimulation();
        const Answer imported = upload(port, "vsm-simulation.p12", opensslPkcs12Of(forged.certificate));
        EXPECT_EQ(imported.status, 200) << imported.body;
        const json rows = json::parse(imported.body, nullptr, false);
        EXPECT_TRUE(rows.is_array() && rows.size() == 1 && rows[0].value("success", false)) << imported.body;
        return forged;
    }

    testing::TemporaryDirectory directory;
    Installation installation{directory.path() / "home"};
    std::unique_ptr<MervaneProcess> process;
    std::uint16_t port = 0;
};

// The import keeps an RFC 8410 key under the system's identifier; the ETM signer read the
// standard form only and answered 400 "... Reason: not an Ed25519 key.".
TEST_F(ImportedStore, AnEtmKeyFromAnOpensslPkcs12FileSignsTheVsmChallengeWithPureEd25519) {
    port = start();
    ASSERT_NE(port, 0);
    const VsmSimulation forged = importVsmSimulation();

    const Answer found =
        postJson(port, "/v4/etm/ecu/vsm/simu?aki=" + lowerHex(forged.etmCa.key.keyIdentifier), "");
    ASSERT_EQ(found.status, 200) << found.body;
    const json simulation = json::parse(found.body);
    EXPECT_EQ(base64::decode(simulation["certificate"].get<std::string>()), forged.certificate.der);
    const std::string id = simulation["id"];

    const Bytes challenge{'v', 's', 'm', '-', 'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
    const Answer signedAnswer =
        postJson(port, "/v4/etm/sign/" + id, json{{"challenge", base64::encode(challenge)}}.dump());
    ASSERT_EQ(signedAnswer.status, 200) << signedAnswer.body;
    const Bytes signature = base64::decode(json::parse(signedAnswer.body)["signature"].get<std::string>());
    ASSERT_EQ(signature.size(), crypto_sign_BYTES);
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), challenge.data(), challenge.size(),
                                          forged.certificate.key.publicKey.data()),
              0)
        << "a pure Ed25519 signature of the challenge under the certificate's key";
}

struct LabelSource {
    const char* name;
    bool inEnvironment;
};

// A variable of the test's environment for the children started meanwhile.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~ScopedVariable() { ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

class ConfiguredStatusLabels : public ImportedStore, public ::testing::WithParamInterface<LabelSource> {};

// "STATUS_1" relabels issued certificates: the table filter matched the new label, but every
// row still showed the built-in "CERTIFICATE".
TEST_P(ConfiguredStatusLabels, RowsShowTheInstallationsLabelWhereverTheyAreListed) {
    if (GetParam().inEnvironment) {
        const ScopedVariable label("STATUS_1", "Issued");
        port = start();
    } else {
        port = start({"-DSTATUS_1=Issued"});
    }
    ASSERT_NE(port, 0);
    importVsmSimulation();

    auto statusesOf = [&](const std::string& path) {
        const Answer answer = httpsCall(port, "GET", path);
        EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
        std::vector<std::string> statuses;
        for (const auto& row : json::parse(answer.body, nullptr, false))
            if (row.contains("status") && row["status"].is_string()) statuses.push_back(row["status"]);
        return statuses;
    };
    const std::vector<std::string> issued{"Issued"};
    EXPECT_EQ(statusesOf("/certificates/filter"), issued);
    EXPECT_EQ(statusesOf("/v3/certificates"), issued);
    EXPECT_EQ(statusesOf("/certificates/filter?status=match/issu"), issued);
    EXPECT_TRUE(statusesOf("/certificates/filter?status=match/CERTIF").empty());

    const Answer rows = httpsCall(port, "GET", "/v3/certificates");
    const std::string id = json::parse(rows.body)[0]["id"];
    const Answer details = httpsCall(port, "GET", "/certificates/details/" + id);
    ASSERT_EQ(details.status, 200) << details.body;
    EXPECT_EQ(json::parse(details.body)["status"], "Issued");
    const Answer options = httpsCall(port, "GET", "/certificates/filter/options?columnName=status");
    EXPECT_EQ(json::parse(options.body, nullptr, false), json::array({"Issued"})) << options.body;
}

INSTANTIATE_TEST_SUITE_P(FromEitherSource, ConfiguredStatusLabels,
                         ::testing::Values(LabelSource{"CommandLine", false},
                                           LabelSource{"Environment", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervane::system
