// The link, VSM and non-VSM ECU certificate downloads and the non-VSM identifiers against the
// PKI backend double: what is sent, what comes back, and the failure flags each sets for the
// update.

#include <gtest/gtest.h>

#include <cctype>

#include "certificates/integration/pki_fixture.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::integration::test {
namespace {

namespace paths = doubles::paths;
namespace script = doubles::script;
namespace base64 = common::control::base64;
using users::InvalidTokenException;

// "0a1b..." as the store shows key identifiers: "0A-1B-...".
std::string displayed(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += '-';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return out;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class PkiDownloadsTest : public PkiClientFixture {};

TEST_F(PkiDownloadsTest, LinkCertificatesAreAskedByKeyIdentifiersWithoutSeparators) {
    const auto& pki = backend.pki();
    const auto link = backend.addLinkCertificate(pki.root(), pki.backend());
    const auto answer =
        client->downloadLinkCertificates(displayed(pki.root().ski()), displayed(pki.backend().ski()), false);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].linkCert, base64::encode(link.der));
    auto seen = backend.http().requestsTo(paths::linkCertificates);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, (doubles::NameValues{{"sourceCa", upper(pki.root().ski())},
                                                  {"targetCa", upper(pki.backend().ski())}}));

    // An absent source sends the target alone; in an update the checking form is used.
    backend.http().clearRequests();
    EXPECT_TRUE(client->downloadLinkCertificates(std::nullopt, displayed(pki.backend().ski()), true).empty())
        << "nothing sent outside an update";
    EXPECT_TRUE(backend.http().requests().empty());
    update.run();
    EXPECT_EQ(client->downloadLinkCertificates(std::nullopt, displayed(pki.backend().ski()), true).size(),
              1u);
    seen = backend.http().requestsTo(paths::linkCertificates);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, (doubles::NameValues{{"targetCa", upper(pki.backend().ski())}}));
    EXPECT_FALSE(update.linkCertificatesFailed);
}

// The replacement-package handler reaches the backend through this client: links from the
// second certificate to the first, asked outside an update.
TEST_F(PkiDownloadsTest, TheDownloadHandlerGetsItsLinksThroughTheClient) {
    const auto& pki = backend.pki();
    const auto link = backend.addLinkCertificate(pki.root(), pki.backend());
    control::importing::MervaneDownloadCertificatesHandler handler(*client, certificates->factory);
    const auto root = certificates->factory.getCertificateFromBase64(pki.root().base64());
    const auto backendCa = certificates->factory.getCertificateFromBase64(pki.backend().base64());
    EXPECT_EQ(handler.downloadLinkCertificates(*backendCa, *root),
              std::vector<std::string>{base64::encode(link.der)});
    const auto seen = backend.http().requestsTo(paths::linkCertificates);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, (doubles::NameValues{{"sourceCa", upper(pki.root().ski())},
                                                  {"targetCa", upper(pki.backend().ski())}}));
}

TEST_F(PkiDownloadsTest, AFailedLinkDownloadFlagsTheUpdateAndAnswersEmpty) {
    const std::string route = std::string(paths::linkCertificates);
    backend.http().script({"GET", route}, script::answer(doubles::pkiError(500, "no links")));
    EXPECT_TRUE(client->downloadLinkCertificates(std::string("0A-1B"), std::nullopt, false).empty());
    EXPECT_TRUE(update.linkCertificatesFailed);
    const auto request = logger.withCode("000628X");
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].message, "Error in PKI request on url: " + settings->getPkiLinkCertificateUrl() +
                                      R"( : with payload: <{"sourceCa": "0A1B", "targetCa": "null"},)"
                                      R"([Content-Type:"application/json"]>)");
    EXPECT_EQ(request[0].message.find("Bearer"), std::string::npos);
    EXPECT_NE(logger.withCode("000646X").at(0).message.find("no links"), std::string::npos);

    // An invalid token left after the frame's repeat still throws, after the flag.
    update.linkCertificatesFailed = false;
    backend.http().script({"GET", route}, script::invalidToken(), 2);
    try {
        client->downloadLinkCertificates(std::string("0A-1B"), std::nullopt, false);
        FAIL() << "no error";
    } catch (const InvalidTokenException& e) {
        EXPECT_STREQ(e.what(), "Invalid token");
    }
    EXPECT_TRUE(update.linkCertificatesFailed);

    // Unreachable: no retry, even in an update.
    update.run();
    update.linkCertificatesFailed = false;
    settings->setPkiLinkCertificateUrl(unreachableUrl(route));
    EXPECT_TRUE(client->downloadLinkCertificates(std::string("0A-1B"), std::nullopt, true).empty());
    EXPECT_TRUE(update.linkCertificatesFailed);
    EXPECT_TRUE(pause.delays.empty());
}

TEST_F(PkiDownloadsTest, EcuCertificatesComeOnePostPerRequestWithTheRecordAsBody) {
    const auto& pki = backend.pki();
    const auto first = backend.addEcuCertificate(pki.backend(), "ECU A", {"U1"});
    const auto second = backend.addEcuCertificate(pki.backend(), "ECU B", {"U2"});
    const auto vsm =
        backend.addEcuCertificate(pki.backend(), "VSM", {"U3"}, std::string("VIN0000000000001"), true);

    const auto nonVsm = client->downloadNonVsmCertificates(
        std::vector<NonVsmCertificateRequest>{
            {pki.backend().ski(), first.ski, std::string("ECU A"), {"U1"}},
            {pki.backend().ski(), second.ski, std::string("ECU B"), {"U2"}}},
        false);
    ASSERT_EQ(nonVsm.size(), 2u);
    EXPECT_EQ(nonVsm[0].ecuCert, base64::encode(first.der));
    EXPECT_EQ(nonVsm[1].ecuCert, base64::encode(second.der));
    const auto posts = backend.http().requestsTo(paths::nonVsmCertificates);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, R"({"caId":")" + pki.backend().ski() + R"(","ski":")" + first.ski +
                                 R"(","cn":"ECU A","ecuUniqueIds":["U1"]})");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");

    const auto vsmAnswer = client->downloadVsmCertificates(
        std::vector<VsmCertificateRequest>{
            {pki.backend().ski(), std::string("VSMCERT"), std::string("VIN0000000000001")}},
        false);
    ASSERT_EQ(vsmAnswer.size(), 1u);
    EXPECT_EQ(vsmAnswer[0].ecuCert, base64::encode(vsm.der));
    EXPECT_EQ(backend.http().requestsTo(paths::vsmCertificates).at(0).body,
              R"({"caId":")" + pki.backend().ski() + R"(","vsmCert":"VSMCERT","vin":"VIN0000000000001"})");
    EXPECT_FALSE(update.nonVsmIdentifiersFailed);
}

// Which failure of the two ECU downloads sets the update's non-VSM flag: every one of the
// non-VSM download, none of the VSM download.
TEST_F(PkiDownloadsTest, EcuDownloadFailuresAnswerEmptyAndOnlyTheNonVsmOneFlags) {
    const std::string ski = backend.pki().backend().ski();
    struct Case {
        const char* why;
        std::function<void()> breakIt;
        const char* code;
    };
    const Case cases[] = {
        {"status error",
         [&] {
             backend.http().script({"POST", "*"}, script::answer(doubles::pkiError(400, "bad")));
         },
         "000646X"},
        {"invalid token after the repeat: no token error here",
         [&] {
             backend.http().script({"POST", "*"}, script::invalidToken(), 2);
         },
         "000646X"},
        {"no answer",
         [&] {
             backend.http().script({"POST", "*"}, script::drop());
         },
         "000641X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        update.nonVsmIdentifiersFailed = false;
        c.breakIt();
        EXPECT_TRUE(
            client->downloadVsmCertificates(VsmCertificateRequest{ski, std::nullopt, std::string("V")}, true)
                .empty());
        EXPECT_FALSE(update.nonVsmIdentifiersFailed);
        EXPECT_EQ(logger.withCode(c.code).size(), 1u);
        c.breakIt();
        EXPECT_TRUE(client
                        ->downloadNonVsmCertificates(
                            NonVsmCertificateRequest{ski, std::string("S"), std::nullopt, {}}, true)
                        .empty());
        EXPECT_TRUE(update.nonVsmIdentifiersFailed);
        EXPECT_EQ(logger.withCode(c.code).size(), 2u);
    }
    const auto access = logger.withCode("000641X");
    EXPECT_EQ(access.at(0).className, "MervanePublicKeyInfrastructureEsi");

    // A body that cannot be written as JSON (invalid UTF-8) is never sent.
    backend.http().clearRequests();
    update.nonVsmIdentifiersFailed = false;
    EXPECT_TRUE(client
                    ->downloadNonVsmCertificates(
                        NonVsmCertificateRequest{ski, std::string("\xff\xfe"), std::nullopt, {}}, true)
                    .empty());
    EXPECT_TRUE(update.nonVsmIdentifiersFailed);
    EXPECT_EQ(logger.withCode("000642X").size(), 1u);
    EXPECT_TRUE(backend.http().requests().empty());
}

TEST_F(PkiDownloadsTest, NonVsmIdentifiersAreAskedOnlyDuringAnUpdateAndTellWhetherTheyFailed) {
    const auto& pki = backend.pki();
    const auto ecu = backend.addEcuCertificate(pki.backend(), "ECU A", {"U1", "U2"});
    const std::string caId = pki.backend().ski();

    auto answer = client->getNonVsmIdentifiers(caId);
    EXPECT_TRUE(answer.identifiers.empty());
    EXPECT_FALSE(answer.failed) << "nothing was asked, nothing failed";
    EXPECT_TRUE(backend.http().requests().empty());

    update.run();
    answer = client->getNonVsmIdentifiers(caId);
    ASSERT_EQ(answer.identifiers.size(), 1u);
    EXPECT_FALSE(answer.failed);
    EXPECT_EQ(answer.identifiers[0].subjectKeyIdentifier, ecu.ski);
    EXPECT_EQ(answer.identifiers[0].subject, std::string("ECU A"));
    EXPECT_EQ(backend.http().requestsTo(doubles::paths::nonVsmIdentifiers).at(0).query,
              (doubles::NameValues{{"caId", caId}}));
    EXPECT_FALSE(update.nonVsmIdentifiersFailed);

    // A refusal: no token check, the logged entity names the CA.
    backend.http().script({"GET", std::string(doubles::paths::nonVsmIdentifiers)}, script::invalidToken(), 2);
    answer = client->getNonVsmIdentifiers(caId);
    EXPECT_TRUE(answer.identifiers.empty());
    EXPECT_TRUE(answer.failed);
    EXPECT_TRUE(update.nonVsmIdentifiersFailed);
    EXPECT_NE(logger.withCode("000628X").at(0).message.find(R"(<{"caId": ")" + caId + R"("},)"),
              std::string::npos)
        << logger.withCode("000628X").at(0).message;

    // Unreachable: no retry, 000639X under the client's class.
    update.nonVsmIdentifiersFailed = false;
    settings->setPkiIdentifiersNonVsmUrl(unreachableUrl(std::string(doubles::paths::nonVsmIdentifiers)));
    answer = client->getNonVsmIdentifiers(caId);
    EXPECT_TRUE(answer.failed);
    EXPECT_TRUE(update.nonVsmIdentifiersFailed);
    EXPECT_TRUE(pause.delays.empty());
    const auto access = logger.withCode("000639X");
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access[0].level, common::control::Level::WARNING);
    EXPECT_EQ(access[0].className, "MervanePublicKeyInfrastructureEsi");
}

TEST_F(PkiDownloadsTest, TheShortLinkFormsSendOneSideOnly) {
    update.run();
    client->downloadLinkCertificatesForActiveSKI("0A-1B");
    client->downloadLinkCertificatesForActiveAKI("2C-3D", false);
    const auto seen = backend.http().requestsTo(doubles::paths::linkCertificates);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].query, (doubles::NameValues{{"targetCa", "0A1B"}}));
    EXPECT_EQ(seen[1].query, (doubles::NameValues{{"sourceCa", "2C3D"}}));
}

}  // namespace
}  // namespace mervane::certificates::integration::test
