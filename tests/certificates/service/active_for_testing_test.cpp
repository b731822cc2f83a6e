// The "active for testing" mark over a forged store: sequences of marking, unmarking and
// switching per type and per ECU use case (read back from the database after each commit), the
// mode check, another user's identifiers, and the listings of the selection dialogs.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

using entity::CertificateNotFoundException;
using entity::CertificateType;
using entity::MervaneCertificate;
using entity::TestingUseCaseType;
using UC = TestingUseCaseType;

constexpr const char* kAutomaticText =
    "The checkbox \"Active for Testing\" cannot be selected as long as Mervane is active to decide, "
    "which certificates shall be selected.";

class ActiveForTestingTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        tree = storeTree(defaultUser, "Marks");
        ids["D1"] = tree.diagId;
        ids["D2"] = storeUnder(forge::Role::DIAGNOSTIC, "D2", 0x12);
        ids["D3"] =
            storeUnder(forge::Role::DIAGNOSTIC, "D3", 0x13, entity::CertificateState::SIGNING_REQUEST);
        ids["E1"] = storeUnder(forge::Role::ECU, "E1", 0x21);
        ids["E2"] = storeUnder(forge::Role::ECU, "E2", 0x22);
        ids["E3"] = storeUnder(forge::Role::ECU, "E3", 0x23);
        ids["T1"] = storeUnder(forge::Role::TIME, "T1", 0x31);
        ids["R1"] = storeRights(0x41, false);
        ids["R2"] = storeRights(0x42, false);
        ids["S1"] = storeRights(0x51, true);
        ids["S2"] = storeRights(0x52, true);
        setSetting("CERT_SELECTION", "manual");
    }

    std::string storeUnder(forge::Role role, const std::string& name, std::uint8_t serial,
                           entity::CertificateState state = entity::CertificateState::ISSUED) {
        auto options = forge::forRole(role, &tree.backend);
        options.subject = "CN=" + name;
        options.serial = {serial};
        const auto forged = forge::forgeX509(options);
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(defaultUser);
            record->store.storedState = state;
            record->setParent(*certificates->repository.findCertificate(tree.backendId));
            certificates->repository.create(record);
            return record->getEntityId().value();
        });
    }
    // A plain enhanced-rights certificate of the diagnostic one, or a SecOC-IS one (the target
    // key identifier extension).
    std::string storeRights(std::uint8_t serial, bool secOCIS) {
        auto options = forge::forEnhancedRights(&tree.backend, tree.diag);
        options.serial = {serial};
        if (secOCIS)
            options.privateExtensions.targetSubjectKeyIdentifier = common::control::Bytes(20, serial);
        const auto forged = forge::forgeAttribute(options);
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(defaultUser);
            record->setParent(*certificates->repository.findCertificate(tree.diagId));
            certificates->repository.create(record);
            return record->getEntityId().value();
        });
    }
    void setSetting(const std::string& key, const std::string& value) {
        transactions->run([&] {
            for (auto& row : session->getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == key) row->setConfigValue(value);
            return 0;
        });
    }

    // "E1:G E2:VSM -E3:RP": the marked certificates with their use case, then the unmarked ones
    // whose use case is not G (after "-"), as committed.
    std::string state() {
        return transactions->run([&] {
            std::vector<std::string> marked, unmarked;
            for (const auto& [name, id] : ids) {
                const auto row = *certificates->repository.findCertificate<MervaneCertificate>(id);
                const std::string item = name + ":" + std::string(entity::name(row->workstation.testingType));
                if (row->workstation.activeForTesting)
                    marked.push_back(item);
                else if (row->workstation.testingType != UC::G)
                    unmarked.push_back("-" + item);
            }
            marked.insert(marked.end(), unmarked.begin(), unmarked.end());
            std::string text;
            for (const auto& item : marked) text += (text.empty() ? "" : " ") + item;
            return text;
        });
    }
    // Parses state()'s form and writes it (every other certificate unmarked, use case G).
    void setState(const std::string& text) {
        std::map<std::string, std::pair<bool, UC>> wanted;
        std::istringstream in(text);
        for (std::string item; in >> item;) {
            const bool marked = item[0] != '-';
            if (!marked) item.erase(0, 1);
            const auto colon = item.find(':');
            wanted[item.substr(0, colon)] = {marked,
                                             *entity::testingUseCaseTypeFromName(item.substr(colon + 1))};
        }
        transactions->run([&] {
            for (const auto& [name, id] : ids) {
                const auto row = *certificates->repository.findCertificate<MervaneCertificate>(id);
                const auto it = wanted.find(name);
                row->workstation.activeForTesting = it != wanted.end() && it->second.first;
                row->workstation.testingType = it != wanted.end() ? it->second.second : UC::G;
            }
            return 0;
        });
    }

    Tree tree;
    std::map<std::string, std::string> ids;
};

enum class Op { Set, Unset, Update, SetFor, UnsetFor };

struct Step {
    Op op;
    std::string target;
    UC useCase = UC::G;
    // The failure's text when the step must fail.
    std::string error = {};
};

struct MarkCase {
    const char* why;
    std::string before;
    std::vector<Step> steps;
    std::string after;
};

TEST_F(ActiveForTestingTest, MarkSequencesKeepOneMarkPerGroupAndUseCase) {
    const std::string notEcu = "Type enhanced rights is not supported to be set based on use case";
    const std::vector<MarkCase> cases = {
        {"marking moves the mark within a type", "D1:G", {{Op::Set, "D2"}}, "D2:G"},
        {"marking a marked certificate changes nothing, even beside another marked one",
         "D1:G D2:G",
         {{Op::Set, "D1"}},
         "D1:G D2:G"},
        {"a certificate in sign-request state is never cleared", "D3:G", {{Op::Set, "D1"}}, "D1:G D3:G"},
        {"plain enhanced rights keep each other's marks", "R1:G", {{Op::Set, "R2"}}, "R1:G R2:G"},
        {"a SecOC-IS mark clears the other SecOC-IS marks, not the plain ones",
         "R1:G S1:G",
         {{Op::Set, "S2"}},
         "R1:G S2:G"},
        {"marking an ECU certificate per type clears every ECU mark and keeps its own use case",
         "E1:VSM E2:RP -E3:RP",
         {{Op::Set, "E3"}},
         "E3:RP -E1:VSM -E2:RP"},
        {"marking per type does not touch the other types", "D1:G T1:G", {{Op::Set, "E1"}}, "D1:G E1:G T1:G"},
        {"a general mark keeps the other use case when another takes VSM",
         "E1:G",
         {{Op::SetFor, "E2", UC::VSM}},
         "E1:RP E2:VSM"},
        {"a mark for VSM then RP makes it the only general one",
         "E1:VSM E2:RP",
         {{Op::SetFor, "E1", UC::RP}},
         "E1:G -E2:RP"},
        {"marking for the use case it has changes nothing",
         "E1:VSM E2:RP",
         {{Op::SetFor, "E1", UC::VSM}},
         "E1:VSM E2:RP"},
        {"a general mark clears only other general marks",
         "E1:VSM E2:G",
         {{Op::SetFor, "E3", UC::G}},
         "E1:VSM E3:G"},
        {"a mark for RP clears the other RP marks",
         "E1:RP E2:VSM",
         {{Op::SetFor, "E3", UC::RP}},
         "E2:VSM E3:RP -E1:RP"},
        {"unmarking VSM of a general mark leaves RP", "E1:G", {{Op::UnsetFor, "E1", UC::VSM}}, "E1:RP"},
        {"unmarking G of a general mark changes nothing", "E1:G", {{Op::UnsetFor, "E1", UC::G}}, "E1:G"},
        {"unmarking the matching use case clears the mark and resets the use case",
         "E1:VSM",
         {{Op::UnsetFor, "E1", UC::VSM}},
         ""},
        {"unmarking another use case fails and changes nothing",
         "E1:VSM",
         {{Op::UnsetFor, "E1", UC::RP,
           "Wrong testing use case: RP. The certificate is active for the use case: VSM"}},
         "E1:VSM"},
        {"unmarking for a use case a certificate without mark changes nothing",
         "-E1:RP",
         {{Op::UnsetFor, "E1", UC::RP}},
         "-E1:RP"},
        {"marking for a use case is for ECU certificates only",
         "",
         {{Op::SetFor, "D1", UC::G, notEcu},
          {Op::SetFor, "T1", UC::VSM, notEcu},
          {Op::SetFor, "R1", UC::RP, notEcu}},
         ""},
        {"unmarking per type keeps the use case", "-E1:VSM", {{Op::Set, "E1"}, {Op::Unset, "E1"}}, "-E1:VSM"},
        {"unmarking a certificate without mark changes nothing", "D1:G", {{Op::Unset, "D2"}}, "D1:G"},
        {"switching resets the mark and the use case, switching again clears the others",
         "E1:VSM",
         {{Op::Update, "E1"}, {Op::Set, "E2"}, {Op::Update, "E1"}},
         "E1:G"},
        {"switching a plain enhanced-rights certificate touches no other",
         "R1:G",
         {{Op::Update, "R2"}, {Op::Update, "R1"}},
         "R2:G"},
        {"switching a SecOC-IS certificate clears the other SecOC-IS marks",
         "R1:G S1:G",
         {{Op::Update, "S2"}},
         "R1:G S2:G"},
        {"switching off clears the others of the type too", "D1:G D2:G", {{Op::Update, "D1"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setState(c.before);
        ASSERT_EQ(state(), c.before) << "fixture";
        for (const auto& step : c.steps) {
            const std::string& id = ids.at(step.target);
            try {
                switch (step.op) {
                    case Op::Set:
                        service->activeForTesting.setActiveForTesting(id);
                        break;
                    case Op::Unset:
                        service->activeForTesting.unsetActiveForTesting(id);
                        break;
                    case Op::Update:
                        service->activeForTesting.updateActiveForTesting(id);
                        break;
                    case Op::SetFor:
                        service->activeForTesting.setActiveForTesting(id, step.useCase);
                        break;
                    case Op::UnsetFor:
                        service->activeForTesting.unsetActiveForTesting(id, step.useCase);
                        break;
                }
                EXPECT_TRUE(step.error.empty()) << "expected to fail: " << step.target;
            } catch (const common::control::KAVROCertificateException& e) {
                EXPECT_EQ(e.getMessage(), step.error);
            }
        }
        EXPECT_EQ(state(), c.after);
    }
}

TEST_F(ActiveForTestingTest, AutomaticModeRefusesThePerTypeOperationsBeforeAnyLookup) {
    setSetting("CERT_SELECTION", "automatic");
    setState("E1:G");
    const std::string unknown = "00000000-0000-0000-0000-000000000000";
    for (const std::string& id : {ids.at("D1"), unknown}) {
        SCOPED_TRACE(id);
        for (const auto& operation : std::vector<std::function<void()>>{
                 [&] { service->activeForTesting.setActiveForTesting(id); },
                 [&] { service->activeForTesting.unsetActiveForTesting(id); },
                 [&] { service->activeForTesting.updateActiveForTesting(id); }}) {
            logger.clear();
            try {
                operation();
                ADD_FAILURE() << "automatic mode accepted a change";
            } catch (const common::control::KAVROCertificateException& e) {
                EXPECT_EQ(e.getMessage(), kAutomaticText);
            }
            const auto records = logger.withCode("000590");
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].className, "MervaneCertificatesService");
        }
    }
    // The use-case forms make no mode check.
    service->activeForTesting.setActiveForTesting(ids.at("E2"), UC::VSM);
    EXPECT_EQ(state(), "E1:RP E2:VSM");
    service->activeForTesting.unsetActiveForTesting(ids.at("E1"), UC::RP);
    EXPECT_EQ(state(), "E2:VSM");

    // "Automatic" is not the automatic mode.
    setSetting("CERT_SELECTION", "Automatic");
    service->activeForTesting.setActiveForTesting(ids.at("D1"));
    EXPECT_EQ(state(), "D1:G E2:VSM");
}

TEST_F(ActiveForTestingTest, AnotherUsersCertificateIsNotFoundWithEachOperationsCode) {
    const auto other = userNamed("other");
    const auto foreign = storeTree(other, "Foreign");
    const std::string unknown = "00000000-0000-0000-0000-000000000000";
    struct Case {
        const char* code;
        std::function<void(const std::string&)> call;
    };
    const std::vector<Case> cases = {
        {"000494X", [&](const std::string& id) { service->activeForTesting.setActiveForTesting(id); }},
        {"000493X",
         [&](const std::string& id) { service->activeForTesting.setActiveForTesting(id, UC::VSM); }},
        {"000496X", [&](const std::string& id) { service->activeForTesting.unsetActiveForTesting(id); }},
        {"000495X",
         [&](const std::string& id) { service->activeForTesting.unsetActiveForTesting(id, UC::G); }},
        {"000497X", [&](const std::string& id) { service->activeForTesting.updateActiveForTesting(id); }},
    };
    for (const auto& c : cases) {
        for (const std::string& id : {foreign.diagId, unknown}) {
            SCOPED_TRACE(std::string(c.code) + " " + id);
            logger.clear();
            try {
                c.call(id);
                ADD_FAILURE() << "a foreign or unknown identifier was accepted";
            } catch (const CertificateNotFoundException& e) {
                EXPECT_EQ(e.getMessage(), "Certificate not found.");
            }
            const auto records = logger.withCode(c.code);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].className, "CertificateNotFoundException");
        }
    }
    transactions->run([&] {
        EXPECT_FALSE((*certificates->repository.findCertificate<MervaneCertificate>(foreign.diagId))
                         ->workstation.activeForTesting);
        return 0;
    });
}

TEST_F(ActiveForTestingTest, ListingsHoldEveryKeyAndOnlyIssuedMarks) {
    const auto empty = service->activeForTesting.getActiveForTestingCertificates().getData();
    const std::vector<std::string> keys = {"BACKEND_CA_CERTIFICATE",
                                           "BACKEND_CA_LINK_CERTIFICATE",
                                           "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE",
                                           "ECU_CERTIFICATE",
                                           "ENHANCED_RIGHTS_CERTIFICATE",
                                           "ROOT_CA_CERTIFICATE",
                                           "ROOT_CA_LINK_CERTIFICATE",
                                           "SEC_OC_IS",
                                           "TIME_CERTIFICATE",
                                           "VARIANT_CODE_USER_CERTIFICATE"};
    ASSERT_EQ(empty.size(), keys.size());
    for (const auto& key : keys) EXPECT_TRUE(empty.at(key).empty()) << key;
    const auto noUseCases =
        service->activeForTesting.getActiveForTestingBasedOnUseCase(CertificateType::ECU_CERTIFICATE)
            .getData();
    ASSERT_EQ(noUseCases.size(), 3u);
    for (const char* key : {"G", "VSM", "RP"}) EXPECT_TRUE(noUseCases.at(key).empty()) << key;

    setState("D2:G D3:G E1:RP E2:G E3:RP R1:G S2:G T1:G");
    const auto marks = service->activeForTesting.getActiveForTestingCertificates().getData();
    EXPECT_EQ(marks.at("DIAGNOSTIC_AUTHENTICATION_CERTIFICATE"), std::vector<std::string>{ids["D2"]});
    EXPECT_EQ(marks.at("ENHANCED_RIGHTS_CERTIFICATE"), std::vector<std::string>{ids["R1"]});
    EXPECT_EQ(marks.at("SEC_OC_IS"), std::vector<std::string>{ids["S2"]});
    EXPECT_EQ(marks.at("TIME_CERTIFICATE"), std::vector<std::string>{ids["T1"]});
    EXPECT_EQ(marks.at("ECU_CERTIFICATE").size(), 3u);
    EXPECT_TRUE(marks.at("ROOT_CA_CERTIFICATE").empty());

    const auto useCases =
        service->activeForTesting.getActiveForTestingBasedOnUseCase(CertificateType::ECU_CERTIFICATE)
            .getData();
    EXPECT_EQ(useCases.at("G"), std::vector<std::string>{ids["E2"]});
    EXPECT_EQ(useCases.at("RP"), (std::vector<std::string>{ids["E1"], ids["E3"]}));
    EXPECT_TRUE(useCases.at("VSM").empty());

    const auto enhanced = service->activeForTesting.getActiveForTestingEnhanced();
    ASSERT_EQ(enhanced.size(), 1u);
    EXPECT_EQ(enhanced[0]->getEntityId(), ids["R1"]);
}

TEST_F(ActiveForTestingTest, OptionsListTheCandidatesMarkedFirstInStoreOrder) {
    setState("D2:G R1:G S2:G E3:G");
    const auto namesOf = [&](const std::vector<MervaneCertificatePtr>& rows) {
        std::vector<std::string> names;
        for (const auto& row : rows)
            for (const auto& [name, id] : ids)
                if (row->getEntityId() == id) names.push_back(name);
        return names;
    };
    struct Case {
        CertificateType type;
        std::vector<std::string> expected;
        const char* why;
    };
    const std::vector<Case> cases = {
        {CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
         {"D2", "D1"},
         "marked first, no signing request"},
        {CertificateType::ECU_CERTIFICATE, {"E3", "E1", "E2"}, "stable within marked and unmarked"},
        {CertificateType::ENHANCED_RIGHTS_CERTIFICATE, {"R2"}, "unmarked plain ones only"},
        {CertificateType::SEC_OC_IS, {"S2", "S1"}, "SecOC-IS only, marked first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(namesOf(service->activeForTesting.getActiveForTestingOptions(c.type)), c.expected);
    }
}

}  // namespace
}  // namespace mervane::certificates::service::testing
