// Starts the test doubles of the outside peers (PKI backend, identity provider, content server
// of SecOC-IS manifests, Dravik socket) on 127.0.0.1 for a person trying the server by hand with
// the "local-test" profile, seeds a demonstration user, prints the settings to start the server
// with (and writes them, one a line, to "server-arguments" beside the CA file), and runs until
// SIGINT or SIGTERM.

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/doubles/test_peers.hpp"

namespace {

using namespace mervane::testing::doubles;

// The default ports, directory and user named here are typed by hand and set again at the top of
// main, so a changed default has to be changed in both places.
constexpr const char* kUsage = R"(usage: mervane-test-peers [options]

Starts the test PKI backend (HTTPS), identity provider (HTTPS), content server of SecOC-IS
manifests (HTTP) and Dravik socket on 127.0.0.1, then prints the settings that point the server
at them. Stops on Ctrl-C or SIGTERM.

  --dir DIR          where the test TLS CA file and the server's arguments (server-arguments)
                     are written (default /tmp/mervane-test-peers-<uid>)
  --pki-port N       PKI and ETM backend (default 8999, the port of the local-test profile)
  --idp-port N       identity provider (default 8990)
  --cdn-port N       content server (default 5000, the port of the built-in cdn.base.url)
  --dravik-port N    Dravik socket (default 9204, the built-in dravik.port)
  --user NAME        who logs in at the identity provider (default testuser)
  Port 0 picks a free port.
)";

// The text must be a number to its last character: "80x" stops stol after 2 of 3 characters and
// gives nullopt. Empty text and numbers too big for a long make stol throw, which ends in nullopt
// as well. 0 and 65535 are accepted, 65536 is not. stol itself skips leading blanks and takes a
// plus sign, so " +80" gives 80.
std::optional<std::uint16_t> portOf(const std::string& text) {
    try {
        std::size_t used = 0;
        const long value = std::stol(text, &used);
        if (used != text.size() || value < 0 || value > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Works on its own copy, so main keeps the name as typed: "testuser" gives "TESTUSER". The cast to
// unsigned char is needed because toupper is undefined for negative values, which bytes above 0x7F
// are where char is signed.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// What a person needs to try an update and the manifest look-up.
void seedDemonstration(TestPeers& peers, const std::string& user) {
    const CaCertificate& backend = peers.pki().backend();
    auto diagnostic = seed::permission(role::DIAGNOSTIC, backend, "0x05");
    diagnostic.services = std::vector<EnhancedRightsPermissionSeed>{seed::enhancedRights({"0x31", "0x2E"})};
    // The user here is the upper-case name main passes in, not the spelling given to the identity
    // provider.
    peers.backend().addPermission(user, diagnostic);
    peers.backend().addPermission(user, seed::permission(role::TIME, backend, "0x05"));
    peers.backend().addEcuCertificate(backend, "Test ECU", {"UECU-0001"});
    peers.backend().addLinkCertificate(peers.pki().root(), backend);
}

// Written owner-only beside the CA file.
std::filesystem::path writeArguments(const std::filesystem::path& directory,
                                     const std::vector<std::string>& arguments) {
    // The directory must exist by now, since ofstream creates a file but no folder; a missing one
    // ends in the exception below.
    const auto path = directory / "server-arguments";
    std::ofstream out(path, std::ios::trunc);
    for (const auto& argument : arguments) out << argument << "\n";
    // Closing before the test flushes the buffer, so a write that fails at the last moment, on a
    // full disk for instance, is reported too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    // Truncating an existing file keeps its old mode, so the permissions are replaced, not added
    // to.
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    TestPeers::Options options;
    options.pkiPort = 8999;
    options.identityProviderPort = 8990;
    options.contentServerPort = 5000;
    options.dravikPort = 9204;
    // The user id in the path keeps the default directories of two accounts on one machine apart.
    options.directory = std::filesystem::path("/tmp") / ("mervane-test-peers-" + std::to_string(::getuid()));
    std::string user = "testuser";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Past the help switch each option takes a value, so this test comes before the name is
        // looked at: a lone "--foo" is told it needs a value, and "--foo 1" that it is unknown.
        if (i + 1 >= argc) {
            std::cerr << "mervane-test-peers: " << argument << " needs a value\n" << kUsage;
            return 2;
        }
        const std::string value = argv[++i];
        // Points at the port to set, or is null when the argument is no port option and the
        // branches below decide.
        std::uint16_t* port = argument == "--pki-port"      ? &options.pkiPort
                              : argument == "--idp-port"    ? &options.identityProviderPort
                              : argument == "--cdn-port"    ? &options.contentServerPort
                              : argument == "--dravik-port" ? &options.dravikPort
                                                            : nullptr;
        if (port) {
            const auto parsed = portOf(value);
            if (!parsed) {
                std::cerr << "mervane-test-peers: not a port: " << value << "\n";
                return 2;
            }
            *port = *parsed;
        } else if (argument == "--dir") {
            options.directory = value;
        } else if (argument == "--user") {
            user = value;
        } else {
            std::cerr << "mervane-test-peers: unknown option " << argument << "\n" << kUsage;
            return 2;
        }
    }
    // Set after the loop, so that it follows the last --user wherever that stands among the
    // options.
    options.dravikUser = upper(user);

    // The doubles' threads inherit this mask, so the signals reach only the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigwait needs the signals blocked. Unblocked, Ctrl-C would end the process by default before
    // peers.stop() runs. One that arrives during start-up stays pending until the wait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        TestPeers peers(options);
        peers.identityProvider().setUser(user, {{"object_class", {"person"}}});
        seedDemonstration(peers, options.dravikUser);
        const auto manifest = peers.contentServer().publishSignedManifest(peers.pki(), peers.pki().backend(),
                                                                          "TEST_ECU_INSTANCE");
        // The ports are asked of the running peers, not taken from the options, where a 0 stands
        // for a free port yet to be picked.
        std::cout << "ready pki=" << peers.backend().http().port()
                  << " idp=" << peers.identityProvider().http().port()
                  << " cdn=" << peers.contentServer().http().port() << " dravik=" << peers.dravik().port()
                  << "\n\n"
                  << "Start the server with the local-test profile and these settings:\n\n"
                  << "  -Dmervane.profile=local-test \\\n";
        // The profile setting is already printed by hand above, so it joins this list only after
        // the loop; earlier it would appear twice.
        auto arguments = peers.serverArguments();
        for (std::size_t i = 0; i < arguments.size(); ++i)
            std::cout << "  " << arguments[i] << (i + 1 < arguments.size() ? " \\\n" : "\n");
        // The same arguments one a line, for a shell: ./scripts/run $(cat <file>)
        arguments.insert(arguments.begin(), "-Dmervane.profile=local-test");
        const auto argumentsFile = writeArguments(options.directory, arguments);
        std::cout << "\n(also in " << argumentsFile.string() << ", one a line)\n";
        std::cout << "\nIdentity provider: " << peers.identityProvider().discoveryUri() << " (client id "
                  << peers.identityProvider().clientId() << ", user " << user << ")\n"
                  << "PKI backend user " << options.dravikUser
                  << ": a diagnostic and a time permission under " << peers.pki().backend().subject << " ("
                  << peers.pki().backend().ski() << ")\n"
                  << "Manifest on the content server: " << manifest.hash << "\n"
                  << "Ctrl-C stops the peers." << std::endl;
        int received = 0;
        // Takes the signal synchronously, without a handler, so the stop and the output after it
        // run as ordinary code.
        sigwait(&stopSignals, &received);
        peers.stop();
        std::cout << "stopped on " << (received == SIGTERM ? "SIGTERM" : "SIGINT") << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "mervane-test-peers: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
