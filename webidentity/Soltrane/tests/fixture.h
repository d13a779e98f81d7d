// The authentication plug-in as `accountsd-host` plays it: the client settings pointing at a token
// endpoint served over loopback TLS in the test's process, and scripts of one account.
#pragma once

#include <sharing_standins/accounts_host.h>

#include <testing/device_environment.h>
#include <testing/http/server.h>

#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace soltrane_tests {

using platform::Value;

// Stages one account against a token server in the test's own process and reads the outcome from
// the lines the host prints. The constructor installs the plug-in, starts the server and writes
// client settings that point to it. Static builders then assemble a script from an account, its
// calls and extra state, and play() runs it in the host. The result and account lines are filtered
// out for comparison, and a separate check searches the output and the system log for secrets.
inline constexpr const char *kAccessToken = "ya29.fresh-access-token";
// This has 23 characters, as does kAccessToken, so the host's lines show either as (23); kPassword
// has 17 and shows as password(17).
inline constexpr const char *kRefreshToken = "1//stored-refresh-token";
inline constexpr const char *kPassword = "hunter2-secret-pw";
inline constexpr const char *kSecret = "client-secret-xyz";

class SoltraneProcessTest : public ::testing::Test {
protected:
    SoltraneProcessTest() {
        sharing_standins::installAccountsPlugin("Soltrane", SOLTRANE_MODULE_FILE);
        testing_http::Server::Options options;
        options.tls = true;
        server_ = testing_http::Server::start(options);
        // Must follow the server's start, because the settings contain its URLs.
        writeClientSettings();
    }

    void writeClientSettings() {
        Value settings = Value::dictionary({{"ClientID", "client-id-1"},
                                            {"ClientSecret", kSecret},
                                            {"RedirectURI", "urn:ietf:wg:oauth:2.0:oob"},
                                            {"Scope", "https://mail.example/scope"},
                                            {"AuthorizationURL", server_->url("/o/oauth2/auth")},
                                            {"TokenURL", server_->url("/o/oauth2/token")},
                                            {"LegacyLoginURL", server_->url("/accounts/legacy")},
                                            {"AuthTokenURL", server_->url("/accounts/authtoken")}});
        (void)platform::files::createFolder("/Library/Kernwork");
        // A failed assertion returns from this function only; the failure is recorded, but the
        // constructor carries on.
        ASSERT_TRUE(platform::files::writeAtomically(
                        "/Library/Kernwork/Client.plist",
                        platform::plist::write(settings, platform::plist::Format::XML).value())
                        .ok());
    }

    static Value account(bool authenticated, Value credential) {
        Value::Dictionary d{{"identifier", "acct-1"},
                            {"username", "ada@example.org"},
                            {"type", "com.corvane.account.Gmail"},
                            {"authenticated", authenticated}};
        // A null credential leaves the key out altogether, which describes an account that has
        // none.
        if (!credential.isNull())
            d["accountCredential"] = credential;
        return Value(std::move(d));
    }
    // An empty string leaves its key out, so oauth("t", "") has a type and a token but no refresh
    // token. The pointers themselves must not be null, since their first character is read.
    static Value oauth(const char *token, const char *refresh) {
        Value::Dictionary d{{"type", "oauth2"}};
        if (*token)
            d["token"] = Value(token);
        if (*refresh)
            d["refreshToken"] = Value(refresh);
        return Value(std::move(d));
    }
    // The identifier matches the one account() sets, so calls always concern the script's single
    // account.
    static Value call(const char *op, Value options = Value::dictionary()) {
        return Value::dictionary({{"op", op}, {"account", "acct-1"}, {"options", std::move(options)}});
    }
    static Value renew(bool avoidUI) {
        return call("renewCredentialsForAccount:accountStore:options:completion:",
                    Value::dictionary({{"ACRenewCredentialsShouldAvoidUIKey", avoidUI},
                                       {"ACRenewCredentialsReasonStringKey", "Mail could not sign in"}}));
    }

    sharing_standins::ProgramRun play(Value script) {
        return sharing_standins::runAccountsHost("Soltrane", script);
    }
    // The extra value must be a dictionary, because it is dereferenced unchecked. Its entries are
    // copied first, so "accounts" and "calls" replace entries of the same name.
    static Value script(Value accountDescription, std::initializer_list<Value> calls,
                        Value extra = Value::dictionary()) {
        Value::Dictionary d = *extra.asDictionary();
        d["accounts"] = Value::array({std::move(accountDescription)});
        d["calls"] = Value(Value::Array(calls));
        return Value(std::move(d));
    }
    // Keeps the lines in printed order and drops the log lines, so a test can compare a whole run
    // with a short list.
    static std::vector<std::string> results(const sharing_standins::ProgramRun &run) {
        std::vector<std::string> out;
        for (const auto &line : run.lines)
            if (line.rfind("result ", 0) == 0 || line.rfind("account ", 0) == 0)
                out.push_back(line);
        return out;
    }
    void expectNoSecretIn(const sharing_standins::ProgramRun &run) {
        std::ifstream log(platform::log::systemLogPath());
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        // Without this check an empty or unreadable log would let every search below pass without
        // proving anything.
        EXPECT_NE(text.find("accountsd"), std::string::npos) << "the system log holds the host's lines";
        for (const auto &line : run.lines)
            text += line + "\n";
        // The literals at the end are the values that the legacy migration test passes from one
        // exchange to the next.
        for (const char *secret : {kAccessToken, kRefreshToken, kPassword, kSecret, "legacy-client-token",
                                   "auth-token-2", "auth-code-3"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }

protected:
    // Declared before the server, so the environment is ready when the constructor body runs and
    // is destroyed after the server.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    std::unique_ptr<testing_http::Server> server_;
};

} // namespace soltrane_tests
