// webidentity-demo: the outside web-identity accounts' road in the device root DEVICE_ROOT names.
// It starts the local identity provider (identity-standin) and the launcher (xpclaunch) with the
// sign-in extension installed, signs in through quintary-host (which makes the launcher start
// Quintary), prints the attachment names with their token lengths, then renews the account with
// Soltrane in accountsd-host and prints "renewal result 0". Exits 0 when both went through.
#include <testing/identity/extension_install.h>
#include <testing/identity/standin.h>
#include <testing/identity/standin_process.h>

#include <sharing_standins/accounts_host.h>

#include <Panelry/remote_driver.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using platform::Value;

void say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int fail(const std::string &why) {
    std::fprintf(stderr, "webidentity-demo: %s\n", why.c_str());
    return 1;
}

// The account the sign-in made, as the accounts store keeps it: the provider's refresh token in
// the keychain.
Value renewalScript() {
    Value credential = Value::dictionary({{"type", "oauth2"},
                                          {"token", "expired-token"},
                                          {"refreshToken", testing_identity::kIssuedRefreshToken}});
    Value account = Value::dictionary({{"identifier", "acct-1"},
                                       {"username", "ada@example.org"},
                                       {"type", "com.corvane.account.Gmail"},
                                       {"authenticated", true},
                                       {"accountCredential", credential}});
    Value renew =
        Value::dictionary({{"op", "renewCredentialsForAccount:accountStore:options:completion:"},
                           {"account", "acct-1"},
                           {"options", Value::dictionary({{"ACRenewCredentialsShouldAvoidUIKey", true}})}});
    return Value::dictionary({{"accounts", Value::array({account})},
                              {"calls", Value::array({renew})},
                              {"keychain", Value::dictionary({{"acct-1", credential}})}});
}

} // namespace

int main() {
    const char *root = std::getenv("DEVICE_ROOT");
    if (!root || !*root)
        return fail("set DEVICE_ROOT to a fresh folder (DEVICE_ROOT=$(mktemp -d))");
    const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();

    testing_identity::StandinProcess standin(bin + "/identity-standin", {"--username", "ada@example.org"});
    if (!standin.ready())
        return fail("identity-standin did not start: " + standin.readyLine());
    say(standin.readyLine());

    if (auto installed = testing_identity::installQuintary(bin); !installed.ok())
        return fail("cannot install Quintary: " + installed.error().localizedDescription());
    ::setenv(Panelry::kDriverSocketEnvironment, testing_identity::kQuintaryDriverSocket, 1);
    testing_identity::RootLauncher launcher;
    if (!launcher.running())
        return fail("xpclaunch ended: " + launcher.why());
    say("xpclaunch ready");

    auto signIn = sharing_standins::runProgram(
        {bin + "/quintary-host", "--description", "Sign in to Google", "--username", "ada@example.org"});
    for (const auto &line : signIn.lines)
        say("quintary-host: " + line);
    launcher.stop();
    if (signIn.status != 0)
        return fail("the sign-in did not complete");

    sharing_standins::installAccountsPlugin(
        "Soltrane", (std::filesystem::path(bin).parent_path() / "lib" / "Soltrane.so").string());
    auto renewal = sharing_standins::runAccountsHost("Soltrane", renewalScript());
    bool renewed = false;
    for (const auto &line : renewal.lines) {
        if (line.rfind("result ", 0) == 0) {
            say("renewal " + line);
            renewed = renewed || line == "result 0";
        }
    }
    if (!renewed)
        return fail("the renewal did not go through");
    return 0;
}
