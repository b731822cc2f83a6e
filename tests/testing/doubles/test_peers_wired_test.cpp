#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/control/base64.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "crypto/x509_certificate.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/test_peers.hpp"

namespace {

using namespace mervane::testing::doubles;
using namespace std::chrono_literals;
namespace base64 = mervane::common::control::base64;
using nlohmann::json;
using test::Reply;

// One exchange on the line socket: the reply line (without its end), "<closed>" when the peer
// closed without one, "<timeout>" when nothing came within the time.
std::string exchangeLine(std::uint16_t port, const std::string& line,
                         std::chrono::milliseconds timeout = 5s) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<refused>";
    }
    timeval limit{static_cast<long>(timeout.count() / 1000),
                  static_cast<long>(timeout.count() % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string out = line + "\r\n";
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    std::string reply;
    char c;
    while (true) {
        const auto n = ::recv(fd, &c, 1, 0);
        if (n == 0) {
            ::close(fd);
            return reply.empty() ? "<closed>" : reply;
        }
        if (n < 0) {
            ::close(fd);
            return "<timeout>";
        }
        if (c == '\n') break;
        reply.push_back(c);
    }
    ::close(fd);
    if (!reply.empty() && reply.back() == '\r') reply.pop_back();
    return reply;
}

std::string requestLine(const std::string& method, const std::string& endpoint, const std::string& resource,
                        const std::string& body = "\"\"") {
    return "SEND:RAS:{\"METHOD\":\"" + method + "\",\"ENDPOINT\":\"" + endpoint + "\",\"RESOURCE\":\"" +
           resource + "\",\"BODY\":" + body + "}";
}

class TestPeersTest : public ::testing::Test {
protected:
    Reply call(const std::string& method, const std::string& url, const std::string& body,
               std::vector<std::string> headers) {
        return test::call(method, url, body, headers, trust.get());
    }

    TestPeers peers;
    mervane::testing::RecordingLogger logger;
    std::shared_ptr<mervane::common::control::OutboundTlsContext> trust =
        test::trustOf(peers.caFile(), logger);
};

TEST_F(TestPeersTest, AScriptedInvalidTokenFollowedByARefreshShowsInTheRecordedRequests) {
    auto& backend = peers.backend();
    auto& idp = peers.identityProvider();
    const auto first = idp.issueTokens();
    const std::string permissions = backend.baseUrl() + std::string(paths::permissions);
    backend.http().script({"GET", std::string(paths::permissions)}, script::invalidToken());

    EXPECT_EQ(call("GET", permissions, "", {"Authorization: Bearer " + first.accessToken}).status, 401);
    const Reply refreshed =
        call("POST", idp.tokenUri(), "grant_type=refresh_token&refresh_token=" + first.refreshToken,
             {"Authorization: Basic " + base64::encode(idp.clientId() + ":"),
              "Content-Type: application/x-www-form-urlencoded"});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const std::string second = json::parse(refreshed.body).at("access_token");
    EXPECT_EQ(call("GET", permissions, "", {"Authorization: Bearer " + second}).status, 200);

    const auto seen = backend.http().requestsTo(paths::permissions);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].bearerToken(), first.accessToken);
    EXPECT_EQ(seen[1].bearerToken(), second);
    EXPECT_LT(seen[0].received, seen[1].received);
    EXPECT_EQ(idp.refreshCount(), 1);

    // Without a script the backend itself refuses what the provider no longer accepts.
    idp.expireAccessTokens();
    const Reply expired = call("GET", permissions, "", {"Authorization: Bearer " + second});
    EXPECT_EQ(expired.status, 401);
    EXPECT_NE(expired.body.find("Invalid token"), std::string::npos);
}

TEST_F(TestPeersTest, SettingsPointTheServerAtEveryDouble) {
    const NameValues settings = peers.serverSettings();
    auto value = [&](const std::string& key) {
        for (const auto& [k, v] : settings)
            if (k == key) return v;
        return std::string();
    };
    EXPECT_EQ(value("pki.base.url"), peers.backend().baseUrl());
    EXPECT_EQ(value("pki.etm.base.url"), peers.backend().baseUrl());
    EXPECT_EQ(value("token-uri"), peers.identityProvider().tokenUri());
    EXPECT_EQ(value("REVOKE_TOKEN_URI"), peers.identityProvider().revocationUri());
    EXPECT_EQ(value("cdn.base.url"), peers.contentServer().baseUrl());
    EXPECT_EQ(value("dravik.port"), std::to_string(peers.dravik().port()));
    EXPECT_EQ(value("security.test.trusted.ca.file"), peers.caFile().string());
    EXPECT_TRUE(std::filesystem::exists(peers.caFile()));
    EXPECT_EQ(peers.serverArguments().front(), "-Dpki.base.url=" + peers.backend().baseUrl());
}

TEST_F(TestPeersTest, DravikRelaysLinesToTheBackendAndWrapsItsAnswers) {
    const std::uint16_t port = peers.dravik().port();
    const std::string endpoint = peers.backend().baseUrl();
    const CaCertificate& ca = peers.pki().backend();

    const std::string identifiers = exchangeLine(
        port, requestLine("GET", endpoint, std::string(paths::identifiers) + "?caId=" + ca.ski()));
    ASSERT_EQ(identifiers.rfind("RETURN:0:", 0), 0u) << identifiers;
    EXPECT_EQ(json::parse(identifiers.substr(9)).at(0).at("ski"), ca.ski());

    const auto pair = mervane::crypto::UserCryptoEngine().generateKeyPair();
    const auto csr = mervane::crypto::certificate_crypto::createCertificateSignRequestAsPKCS10(
        {.subject = "CN=TESTUSER",
         .type = mervane::crypto::CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
         .pkiRole = 3,
         .userRole = 5,
         .prodQualifier = 1},
        pair);
    const json body = json::array(
        {{{"enrollmentId", nullptr},
          {"csr", mervane::crypto::certificate_crypto::convertSignedCSRToBase64EncodedPemFormat(csr)},
          {"caIdentifier", ca.ski()}}});
    const std::string issued =
        exchangeLine(port, requestLine("POST", endpoint, std::string(paths::certificates), body.dump()));
    ASSERT_EQ(issued.rfind("RETURN:0:", 0), 0u) << issued;
    const auto certificate = mervane::crypto::X509Certificate::fromDer(
        base64::decode(json::parse(issued.substr(9)).at(0).at("certificate").get<std::string>()));
    EXPECT_EQ(certificate->getSubject().toRfc2253(), "CN=TESTUSER");
    const auto relayed = peers.backend().http().requestsTo(paths::certificates);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].bearerToken(), DravikSocketDouble::relayToken());
    EXPECT_EQ(relayed[0].body, body.dump());
    EXPECT_EQ(peers.backend().issued().at(0).user, "TESTUSER");

    auto& http = peers.backend().http();
    http.script({"*", "*"}, script::invalidToken());
    EXPECT_EQ(exchangeLine(port, requestLine("GET", endpoint, std::string(paths::permissions))),
              R"(RETURN:4:{"httpstate":401,"message":"Invalid token"})");
    http.script({"*", "*"}, script::status(503, R"({"message":"down"})"));
    EXPECT_EQ(exchangeLine(port, requestLine("GET", endpoint, std::string(paths::permissions))),
              R"(RETURN:6:{"httpstate":503,"message":"down"})");
    http.script({"*", "*"}, script::status(950, "x"));
    EXPECT_EQ(exchangeLine(port, requestLine("GET", endpoint, std::string(paths::permissions))),
              R"(RETURN:6:{"httpstate":950,"message":"x"})");
    http.script({"*", "*"}, script::drop());
    EXPECT_EQ(exchangeLine(port, requestLine("GET", endpoint, std::string(paths::permissions))),
              R"(RETURN:2:{"timeout":true,"message":"Backend timeout"})");
    std::string other = requestLine("GET", endpoint, std::string(paths::permissions));
    other.replace(5, 3, "OTHER");
    EXPECT_EQ(exchangeLine(port, other), R"(RETURN:1:{"message":"Unknown destination OTHER"})");
    EXPECT_EQ(exchangeLine(port, "HELLO"), R"(RETURN:1:{"message":"Malformed request line"})");

    const auto lines = peers.dravik().received();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].parsed);
    EXPECT_EQ(lines[0].method, "GET");
    EXPECT_EQ(lines[0].endpoint, endpoint);
    EXPECT_EQ(lines[0].resource, std::string(paths::identifiers) + "?caId=" + ca.ski());
    EXPECT_EQ(lines[0].body, "\"\"");
    EXPECT_EQ(lines[1].body, body.dump()) << "the body travels unquoted";
}

TEST_F(TestPeersTest, DravikScriptsAnswerTheNextConnectionsInOrder) {
    auto& dravik = peers.dravik();
    const std::string line = requestLine("GET", "https://pki", std::string(paths::permissions));
    dravik.scriptReply("RETURN:5");
    dravik.scriptTimeoutReply("slow PKI");
    dravik.scriptClose();
    dravik.scriptSilence();
    EXPECT_EQ(exchangeLine(dravik.port(), line), "RETURN:5");
    EXPECT_EQ(exchangeLine(dravik.port(), line), R"(RETURN:2:{"message":"slow PKI","timeout":true})");
    EXPECT_EQ(exchangeLine(dravik.port(), line), "<closed>");
    EXPECT_EQ(exchangeLine(dravik.port(), line, 300ms), "<timeout>") << "the client's read time-out";
    EXPECT_EQ(exchangeLine(dravik.port(), line).rfind("RETURN:0:[", 0), 0u) << "relayed again";
    EXPECT_TRUE(dravik.waitForLines(5, 1s));
    EXPECT_TRUE(peers.backend().http().requestsTo(paths::permissions).size() == 1u)
        << "scripted lines do not reach the backend";
}

TEST_F(TestPeersTest, ContentServerServesManifestFilesWhoseSignatureVerifies) {
    auto& cdn = peers.contentServer();
    const auto manifest = cdn.publishSignedManifest(peers.pki(), peers.pki().backend(), "ECU_INSTANCE_1");
    EXPECT_EQ(manifest.hash.size(), 128u);
    EXPECT_EQ(manifest.manifest[1], 14) << "length prefix of the ECU instance";
    const Reply signature =
        test::call("GET", cdn.baseUrl() + "/" + manifest.hash + "/manifest.sig", "", {}, nullptr);
    const Reply certificate =
        test::call("GET", cdn.baseUrl() + "/" + manifest.hash + "/manifest.cer", "", {}, nullptr);
    ASSERT_EQ(signature.status, 200);
    ASSERT_EQ(certificate.status, 200);
    EXPECT_EQ(cdn.baseUrl().rfind("http://localhost:", 0), 0u);
    EXPECT_EQ(cdn.baseUrl().substr(cdn.baseUrl().size() - 15), "/manifest-certs");

    unsigned char digest[SHA512_DIGEST_LENGTH];
    SHA512(manifest.manifest.data(), manifest.manifest.size(), digest);
    const auto x509 = mervane::crypto::X509Certificate::fromDer(base64::decode(certificate.body));
    const Bytes key = x509->getSubjectPublicKeyBits().bytes;
    mervane::crypto::ed25519::PrehashState prehash;
    prehash.update(std::span<const std::uint8_t>(digest, sizeof digest));
    EXPECT_TRUE(prehash.verify(std::span<const std::uint8_t, 32>(key.data(), 32), fromHex(signature.body)));

    EXPECT_EQ(test::call("GET", cdn.baseUrl() + "/unknown/manifest.sig", "", {}, nullptr).status, 404);
    cdn.addManifest("only-certificate", "Y2VydA==", "");
    EXPECT_EQ(test::call("GET", cdn.baseUrl() + "/only-certificate/manifest.sig", "", {}, nullptr).status,
              404);
    cdn.http().script({"GET", "*"}, script::status(500));
    EXPECT_EQ(
        test::call("GET", cdn.baseUrl() + "/" + manifest.hash + "/manifest.sig", "", {}, nullptr).status,
        500);
}

}  // namespace
