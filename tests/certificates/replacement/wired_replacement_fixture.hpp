#pragma once

// The replacement-package feature wired as the composition root wires it, over the users and
// the certificate components on a real encrypted database with the default user as current
// user: the import's package hooks filled, the PKI downloads scripted.

#include <gtest/gtest.h>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/replacement/replacement_components.hpp"
#include "users/users_components.hpp"
#include "users/users_fixture.hpp"

namespace mervane::certificates::replacement::testing {

// The PKI backend's downloads as the handler reaches them: scripted answers, every call counted.
class FakeDownloads : public control::importing::PkiCertificateDownloads {
public:
    std::vector<std::string> ecus, links;
    int ecuCalls = 0, linkCalls = 0;
    std::vector<control::importing::PKIEcuCertificateResponse> downloadVsmCertificates(
        const std::vector<control::importing::VsmCertificateRequest>&, bool) override {
        ++ecuCalls;
        return answers<control::importing::PKIEcuCertificateResponse>(ecus);
    }
    std::vector<control::importing::PKIEcuCertificateResponse> downloadNonVsmCertificates(
        const std::vector<control::importing::NonVsmCertificateRequest>&, bool) override {
        ++ecuCalls;
        return answers<control::importing::PKIEcuCertificateResponse>(ecus);
    }
    std::vector<control::importing::PKILinkCertificateResponse> downloadLinkCertificates(
        const std::optional<std::string>&, const std::optional<std::string>&, bool) override {
        ++linkCalls;
        return answers<control::importing::PKILinkCertificateResponse>(links);
    }

private:
    template <class R>
    static std::vector<R> answers(const std::vector<std::string>& texts) {
        std::vector<R> out;
        for (const auto& t : texts) out.push_back(R{t});
        return out;
    }
};

class WiredReplacementFixture : public users::testing::UsersFixture {
protected:
    void SetUp() override {
        properties["PKCS12_PACKAGE_PASSWORD"] = "package-pw";
        UsersFixture::SetUp();
        users::UsersOptions options;
        options.hostName = [this] { return hostName; };
        usersComponents = std::make_unique<users::UsersComponents>(*transactions, *configurator, logger,
                                                                   messages, clock, options);
        usersComponents->session.setApplicationStarted(true);
        users::startDefaultUser(usersComponents->session, usersComponents->factory,
                                usersComponents->repository, usersComponents->settings);
        certificates = std::make_unique<control::importing::CertificatesComponents>(
            control::importing::CertificatesWiring{*transactions, messages, logger, usersComponents->session,
                                                   usersComponents->repository, usersComponents->crypto,
                                                   *configurator});
        replacement = std::make_unique<ReplacementComponents>(ReplacementWiring{
            *transactions, messages, logger, usersComponents->session, *certificates,
            [this]() -> control::importing::PkiCertificateDownloads& { return downloads; }});
        certificates->importer.setRrpServices(replacement->rrpImportServices(certificates->lookups));
    }
    void TearDown() override {
        replacement.reset();
        certificates.reset();
        usersComponents.reset();
        UsersFixture::TearDown();
    }

    FakeDownloads downloads;
    std::unique_ptr<users::UsersComponents> usersComponents;
    std::unique_ptr<control::importing::CertificatesComponents> certificates;
    std::unique_ptr<ReplacementComponents> replacement;
};

}  // namespace mervane::certificates::replacement::testing
