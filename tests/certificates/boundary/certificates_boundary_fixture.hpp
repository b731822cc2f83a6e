#pragma once

// The whole server over a temporary encrypted database, with the records of the file log kept
// and a client that sends the certificate resources' requests (any headers, any body type).

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "certificates/boundary/mervane_certificates_resource.hpp"
#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/service/store_components.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_backend.hpp"
#include "system/wired_composition.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"
#include "testing/https_client.hpp"
#include "users/user_repository.hpp"
#include "users/users_components.hpp"

namespace mervane::certificates::boundary::testing {

namespace forge = mervane::testing::forge;

// Every event of the file log.
class KeptEvents : public logs::LogAppender {
public:
    void append(const logs::LogEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // The messages of the records with the message code (audit records), oldest first.
    std::vector<std::string> withCode(const std::string& code) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& event : events_) {
            for (const auto& [key, value] : event.context) {
                // "logId" holds the product prefix followed by the code.
                if (key == "logId" && value.size() > code.size() && value.ends_with(code) &&
                    !std::isdigit(static_cast<unsigned char>(value[value.size() - code.size() - 1])))
                    found.push_back(event.message);
            }
        }
        return found;
    }
    // The messages of the records of a class that begin with the text.
    std::vector<std::string> startingWith(const std::string& text) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& event : events_) {
            if (event.message.rfind(text, 0) == 0) found.push_back(event.message);
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<logs::LogEvent> events_;
};

struct Reply {
    int status = 0;
    std::string body;
    std::optional<std::string> contentType;
    std::optional<std::string> cacheControl;
    std::optional<std::string> contentDisposition;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct Call {
    std::string method = "GET";
    std::string path;
    std::optional<std::string> body;
    std::optional<std::string> locale;
    // Sent for every call with a body unless another is named.
    std::string contentType = "application/json";
    std::vector<std::string> headers;
};

class CertificatesServer : public system::wired::WiredComposition {
protected:
    std::shared_ptr<KeptEvents> events = std::make_shared<KeptEvents>();

    void SetUp() override {
        backend.addAppender(events);
        WiredComposition::SetUp();
    }

    Reply send(const Call& call) {
        std::vector<std::string> headers = call.headers;
        if (call.locale) headers.push_back("Locale: " + *call.locale);
        if (call.body) headers.push_back("Content-Type: " + call.contentType);
        const auto reply =
            mervane::testing::httpsCall(application->port(), call.method, call.path, headers, call.body);
        return Reply{static_cast<int>(reply.status), reply.body, reply.header("Content-Type"),
                     reply.header("Cache-Control"), reply.header("Content-Disposition")};
    }
    Reply get(const std::string& path, std::optional<std::string> locale = std::nullopt) {
        return send(Call{"GET", path, std::nullopt, std::move(locale), "application/json", {}});
    }
    Reply post(const std::string& path, std::string body, std::optional<std::string> locale = std::nullopt) {
        return send(Call{"POST", path, std::move(body), std::move(locale), "application/json", {}});
    }

    // Root, backend under it and an ECU certificate under the backend, imported into the
    // default user's store.
    struct Chain {
        forge::ForgedCertificate root, backend, ecu;
    };
    Chain importChain() {
        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        Chain chain;
        chain.root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &chain.root);
        chain.backend = forge::forgeX509(backendOptions);
        auto ecuOptions = forge::forRole(forge::Role::ECU, &chain.backend);
        chain.ecu = forge::forgeX509(ecuOptions);
        std::vector<std::string> list{common::control::base64::encode(chain.root.der),
                                      common::control::base64::encode(chain.backend.der),
                                      common::control::base64::encode(chain.ecu.der)};
        const auto rows =
            components->certificates().engine.importCertificatesFromBase64SameTransaction(list, false, true);
        for (const auto& row : rows) EXPECT_TRUE(row.isSuccess) << row.message.value_or("");
        return chain;
    }

    // Gives the stored backend CA certificates a ZK number, as the backend update does.
    void setBackendZkNo(const std::string& zkNo) {
        components->transactions().run([&] {
            auto user = components->users().session.getCurrentUser();
            auto reloaded = components->users().repository.findUserById(*user->getEntityId());
            for (const auto& top : (*reloaded)->getCertificates()) {
                for (const auto& child : top->getChildren()) {
                    if (child->getType() == entity::CertificateType::BACKEND_CA_CERTIFICATE)
                        child->extensions.storedZkNo = zkNo;
                }
            }
        });
    }

    // GET /certificates/filter without parameters as the table was built in one piece: the
    // whole store with the rows of the dynamic permissions, the ECU folders and the package
    // nodes, as one JSON document.
    std::string tableBuiltInOnePiece() {
        auto& store = components->storeServices();
        auto rows = store.listing.getFilteredCertificates({}, std::nullopt, std::nullopt);
        store.listing.addDynamicPermissionsAsCertificates(rows);
        nlohmann::json table = nlohmann::json::array();
        for (const auto& entry : MervaneCertificatesResource::addEcuFoldersTo(rows)) {
            auto json = entry.certificate->toJson(entity::CertificatesView::Management);
            if (entry.shownParent) json["parentId"] = *entry.shownParent;
            table.push_back(std::move(json));
        }
        std::vector<entity::CertificatePtr> packages;
        store.etmRootReplacementPackages.addEtmRrpTo(packages, {});
        for (const auto& node : packages) table.push_back(node->toJson(entity::CertificatesView::Management));
        return table.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // The text with the folders' ids (fresh in each answer) replaced by their places: each
    // folder's own as "folder-1", "folder-2", ..., and that of a folder the table does not show
    // (an issuer other than a backend CA), which only its children name, as "hidden-1", ...
    static std::string withFolderIdsByPlace(std::string text) {
        const auto table = nlohmann::json::parse(text);
        std::set<std::string> ids;
        for (const auto& entry : table)
            if (entry.value("id", nlohmann::json()).is_string()) ids.insert(entry["id"].get<std::string>());
        std::vector<std::pair<std::string, std::string>> names;
        std::set<std::string> named;
        for (const auto& entry : table) {
            const auto id = entry.value("id", nlohmann::json());
            const auto parent = entry.value("parentId", nlohmann::json());
            if (entry.value("type", nlohmann::json()) == "VIRTUAL_FOLDER" && named.insert(id).second)
                names.emplace_back(id, "folder-" + std::to_string(names.size() + 1));
            if (parent.is_string() && !ids.count(parent) && named.insert(parent).second)
                names.emplace_back(parent, "hidden-" + std::to_string(names.size() + 1));
        }
        for (const auto& [id, name] : names)
            for (auto at = text.find(id); at != std::string::npos; at = text.find(id, at + name.size()))
                text.replace(at, id.size(), name);
        return text;
    }

    static std::string base64(const common::control::Bytes& bytes) {
        return common::control::base64::encode(bytes);
    }
    static std::string hex(const common::control::Bytes& bytes) {
        return common::control::hex::bytesToHex(bytes);
    }
    // Percent-encoding of a query value (Base64 carries "+", "/" and "=").
    static std::string q(const std::string& value) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : value) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }
};

// The server against the PKI backend double, for a user who may start an update.
class SignedInServer : public CertificatesServer {
protected:
    void setProperties() override {
        using configuration::SystemProperties;
        SystemProperties::set("pki.base.url", pki.baseUrl());
        SystemProperties::set("security.test.trusted.ca.file",
                              tls.writeCaFile(caDirectory.path() / "test-ca.pem").string());
    }

    // A registered user who holds a backend token and a diagnostic permission.
    void signIn() {
        namespace doubles = mervane::testing::doubles;
        const nlohmann::json registration{
            {"userName", "ERIN"},
            {"organisation", "SUPPLIER"},
            {"userPassword", common::control::base64::encode(std::string_view("Secret#Pass1"))}};
        ASSERT_EQ(post("/users/register", registration.dump()).status, 201);
        const nlohmann::json login{{"userName", "ERIN"}, {"userPassword", registration["userPassword"]}};
        const auto loggedIn = post("/users/login", login.dump());
        ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
        // As after a single-sign-on login: the backend knows this user.
        auto& session = components->users().session;
        session.setToken(std::string("wired-token"));
        session.setBackendAuthenticatedUser(session.getCurrentUser());
        pki.setTokenCheck([](const std::string& token) -> std::optional<std::string> {
            return token == "wired-token" ? std::optional<std::string>("ERIN") : std::nullopt;
        });
        pki.addPermission("ERIN", doubles::seed::permission(doubles::role::DIAGNOSTIC, pki.pki().backend()));
    }

    mervane::testing::doubles::TestTls tls;
    mervane::testing::doubles::PkiBackendDouble pki{tls};
    mervane::testing::doubles::test::TempDir caDirectory;
};

}  // namespace mervane::certificates::boundary::testing
