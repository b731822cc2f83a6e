// The resource base as the certificate resources use it: the mandatory-value texts (with the
// table's one-key quirk), the user-role check, the two body checks, the first step of every
// request (idle timer, language) and the no-cache answers, on the running server.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "certificates/boundary/abstract_certificates_resource.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates_boundary_fixture.hpp"
#include "common/control/kavro_exception.hpp"
#include "configuration/configuration_exceptions.hpp"
#include "users/users_components.hpp"

namespace mervane::certificates::boundary {
namespace {

using testing::CertificatesServer;

class ResourceBase : public CertificatesServer {
protected:
    AbstractCertificatesResource& base() {
        if (!base_) {
            base_ = std::make_unique<AbstractCertificatesResource>(
                application->logger(), application->metadata(), components->users().interaction);
        }
        return *base_;
    }

private:
    std::unique_ptr<AbstractCertificatesResource> base_;
};

TEST_F(ResourceBase, ErrorMessagesNameTheMissingFieldsInOrder) {
    struct Case {
        std::vector<std::string> names;
        std::string text;
    };
    const std::vector<Case> cases{
        {{"data"}, "data is mandatory."},
        {{"data", "targetVIN"}, "data and targetVIN are mandatory."},
        {{"backendSubjectKeyIdentifier", "data", "targetVIN"},
         "backendSubjectKeyIdentifier, data and targetVIN are mandatory."},
        {{"backendSubjectKeyIdentifier", "data", "targetECU", "targetVIN"},
         "backendSubjectKeyIdentifier, data, targetECU and targetVIN are mandatory."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbstractCertificatesResource::generateErrorMessage(c.names), c.text);
}

TEST_F(ResourceBase, TheMandatoryTableReportsTheTextStoredLastForTheAbsentValues) {
    struct Case {
        const char* why;
        std::optional<std::string> first, second;
        std::optional<std::string> reported;
    };
    const std::vector<Case> cases{
        {"both present", "a", "b", std::nullopt},
        {"empty texts pass", "", "", std::nullopt},
        {"first absent", std::nullopt, "b", "first missing"},
        {"second absent", "a", std::nullopt, "second missing"},
        {"both absent: one key, the later text", std::nullopt, std::nullopt, "second missing"},
    };
    for (const auto& c : cases) {
        const auto table = MandatoryValues().add(c.first, "first missing").add(c.second, "second missing");
        if (!c.reported) {
            EXPECT_NO_THROW(AbstractCertificatesResource::validateRequiredParam(table)) << c.why;
            continue;
        }
        try {
            AbstractCertificatesResource::validateRequiredParam(table);
            ADD_FAILURE() << c.why;
        } catch (const common::control::NullParamException& e) {
            EXPECT_EQ(e.what(), *c.reported) << c.why;
        }
        EXPECT_THROW(AbstractCertificatesResource::validateRequiredParamEnhCert(table),
                     common::control::KAVROCertificateException)
            << c.why;
    }
}

TEST_F(ResourceBase, UserRolesAreDigitsUpToEight) {
    EXPECT_EQ(
        AbstractCertificatesResource::userRoleCodes(),
        "{1=Supplier, 2=Development ENHANCED, 3=Production, 4=After-Sales ENHANCED, 5=After-Sales STANDARD, "
        "6=After-Sales BASIC, 7=Internal Diagnostic Test Tool, 8=eVMT Test Tool}");
    struct Case {
        std::optional<std::string> role;
        enum { Passes, Refused, Malformed } outcome;
        int byte = 0;
    };
    const std::vector<Case> cases{
        {std::nullopt, Case::Passes, 0}, {"", Case::Passes, 0},    {"0", Case::Passes, 0},
        {"8", Case::Passes, 8},          {"08", Case::Passes, 8},  {"9", Case::Refused},
        {"-1", Case::Refused},           {"1a", Case::Refused},    {" 1", Case::Refused},
        {"127", Case::Refused},          {"128", Case::Malformed}, {"99999999999", Case::Malformed},
    };
    for (const auto& c : cases) {
        const std::string label = c.role.value_or("<absent>");
        switch (c.outcome) {
            case Case::Passes:
                EXPECT_NO_THROW(base().validateUserRole(c.role)) << label;
                EXPECT_EQ(AbstractCertificatesResource::userRoleByte(c.role), c.byte) << label;
                break;
            case Case::Refused:
                try {
                    base().validateUserRole(c.role);
                    ADD_FAILURE() << label;
                } catch (const configuration::BadFormatException& e) {
                    EXPECT_EQ(std::string(e.what()), "Invalid format of user role. Possible values: " +
                                                         AbstractCertificatesResource::userRoleCodes() + ".")
                        << label;
                    EXPECT_EQ(e.getMessageKey().value_or(""), "invalidFormatForUserRole");
                }
                break;
            case Case::Malformed:
                EXPECT_THROW(base().validateUserRole(c.role), std::invalid_argument) << label;
                break;
        }
    }
    EXPECT_EQ(events->withCode("000141X").size(), 5u) << "one record per refused role";
}

TEST_F(ResourceBase, TheSecureVariantCodingCheckNamesEveryEmptyField) {
    entity::SecureVariantCodingInput input;
    input.data = "";
    try {
        base().validateSecureVariantCodingInput(input);
        ADD_FAILURE();
    } catch (const entity::SecureVariantCodingException& e) {
        EXPECT_STREQ(e.what(), "backendSubjectKeyIdentifier, data, targetECU and targetVIN are mandatory.");
    }
    EXPECT_EQ(events->withCode("000124X"),
              std::vector<std::string>{
                  "backendSubjectKeyIdentifier, data, targetECU and targetVIN are mandatory."});
    input = entity::SecureVariantCodingInput{"a", "b", "c", "d"};
    EXPECT_NO_THROW(base().validateSecureVariantCodingInput(input));
}

TEST_F(ResourceBase, TheSecOcCheckWantsTheEcuPartOnlyForEtm) {
    entity::VSM vsm;
    vsm.ecuCertificate = "ZWN1";
    vsm.vsmCertificate = "dnNt";
    vsm.diagCertSerialNumber = common::control::base64::encode(std::string_view("\x01\x02"));
    vsm.targetVIN = "WDD12345678901234";
    struct Case {
        const char* why;
        std::optional<entity::Generation> generation;
        bool withVsm, withEcu, completeVsm;
        bool refused;
    };
    const std::vector<Case> cases{
        {"KAVRO without ECU part", entity::Generation::KAVRO, true, false, true, false},
        {"ETM with ECU part", entity::Generation::ETM, true, true, true, false},
        {"ETM without ECU part", entity::Generation::ETM, true, false, true, true},
        {"no VSM part", entity::Generation::KAVRO, false, false, true, true},
        {"VSM part with an empty field", entity::Generation::KAVRO, true, false, false, true},
    };
    std::size_t refusals = 0;
    for (const auto& c : cases) {
        entity::SecOcKAVROETMInput input;
        input.generation = c.generation;
        if (c.withVsm) {
            input.vsm = vsm;
            if (!c.completeVsm) input.vsm->vsmCertificate = "";
        }
        if (c.withEcu) input.ecu = entity::ECU{"AQI="};
        if (!c.refused) {
            EXPECT_NO_THROW(base().validateSecOcETMInput(input)) << c.why;
            continue;
        }
        ++refusals;
        try {
            base().validateSecOcETMInput(input);
            ADD_FAILURE() << c.why;
        } catch (const entity::SecOCISException& e) {
            EXPECT_EQ(std::string(e.what()), AbstractCertificatesResource::SECOC_MANDATORY_FIELDS) << c.why;
        }
    }
    EXPECT_EQ(events->withCode("000501X").size(), refusals);
    entity::SecOcKAVROETMInput noGeneration;
    noGeneration.vsm = vsm;
    EXPECT_THROW(base().validateSecOcETMInput(noGeneration), common::control::InvalidInputException);
}

// Over HTTPS: a missing value is refused before the idle timer moves; a request that passes the
// check moves it; the answers carry the no-cache header, the refusals come from the error mapping.
TEST_F(ResourceBase, AMissingValueIsRefusedBeforeTheIdleTimerMoves) {
    auto& timer = components->users().idleTimer;
    timer.setLoggedIn(true);
    const auto untouched = timer.getExpirationTimestamp();

    struct Case {
        const char* path;
        std::string message;
    };
    const std::vector<Case> cases{
        {"/v3/certificates/search?AuthorityKeyIdentifier=AAAA",
         "Required String parameter 'SerialNumber' is not present"},
        {"/v3/certificates/search?SerialNumber=AQ%3D%3D",
         "Required String parameter 'AuthorityKeyIdentifier' is not present"},
        {"/v3/certificates/search", "Required String parameter 'SerialNumber' is not present"},
        {"/certificates/search", "Required String parameter 'SerialNumber' is not present"},
        {"/v3/certificates/search/enhRights?DiagCertSerialNumber=AQ%3D%3D",
         "Required String parameter 'BackendCert-Subject-KeyIdentifier' is not present"},
    };
    for (const auto& c : cases) {
        for (const char* locale : {"en", "de"}) {
            const auto reply = get(c.path, locale);
            EXPECT_EQ(reply.status, 400) << c.path;
            EXPECT_EQ(reply.json()["message"], c.message) << c.path << " " << locale;
            EXPECT_FALSE(reply.cacheControl) << "the error mapping's answer";
        }
    }
    EXPECT_EQ(timer.getExpirationTimestamp(), untouched);

    const auto listed = get("/v3/certificates");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.cacheControl.value_or(""), "no-cache, no-store");
    EXPECT_EQ(listed.json(), nlohmann::json::array());
    EXPECT_NE(timer.getExpirationTimestamp(), untouched) << "a request that passes moves the deadline";
}

TEST_F(ResourceBase, TheLocaleHeaderPicksTheLanguageOfTheErrorsAndABadOneIsRefused) {
    // A body that is no JSON: the mapping's text in the request's language.
    const auto english = post("/v3/certificates/signatureCheck", "{no json", "en");
    const auto german = post("/v3/certificates/signatureCheck", "{no json", "de");
    EXPECT_EQ(english.status, 400);
    EXPECT_EQ(german.status, 400);
    EXPECT_NE(english.json()["message"], german.json()["message"]);

    const auto refused = get("/v3/certificates", "xyz");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["errorMessage"], "Invalid locale");
}

}  // namespace
}  // namespace mervane::certificates::boundary
