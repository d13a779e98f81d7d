// The authentication plug-in loaded by `accountsd-host` as a process, renewing against a token
// endpoint served over loopback TLS in the test's process.
#include <sharing_standins/accounts_host.h>

#include <testing/device_environment.h>
#include <testing/http/server.h>

#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using platform::Value;

constexpr const char *kAccessToken = "ya29.fresh-access-token";
constexpr const char *kRefreshToken = "1//stored-refresh-token";
constexpr const char *kPassword = "hunter2-secret-pw";
constexpr const char *kSecret = "client-secret-xyz";

class SoltraneProcessTest : public ::testing::Test {
protected:
    SoltraneProcessTest() {
        sharing_standins::installAccountsPlugin("Soltrane", SOLTRANE_MODULE_FILE);
        testing_http::Server::Options options;
        options.tls = true;
        server_ = testing_http::Server::start(options);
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
        if (!credential.isNull())
            d["accountCredential"] = credential;
        return Value(std::move(d));
    }
    static Value oauth(const char *token, const char *refresh) {
        Value::Dictionary d{{"type", "oauth2"}};
        if (*token)
            d["token"] = Value(token);
        if (*refresh)
            d["refreshToken"] = Value(refresh);
        return Value(std::move(d));
    }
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
    static Value script(Value accountDescription, std::initializer_list<Value> calls,
                        Value extra = Value::dictionary()) {
        Value::Dictionary d = *extra.asDictionary();
        d["accounts"] = Value::array({std::move(accountDescription)});
        d["calls"] = Value(Value::Array(calls));
        return Value(std::move(d));
    }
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
        EXPECT_NE(text.find("accountsd"), std::string::npos) << "the system log holds the host's lines";
        for (const auto &line : run.lines)
            text += line + "\n";
        for (const char *secret : {kAccessToken, kRefreshToken, kPassword, kSecret, "legacy-client-token",
                                   "auth-token-2", "auth-code-3"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    std::unique_ptr<testing_http::Server> server_;
};

TEST_F(SoltraneProcessTest, VerifiesOnlyAccountsWithBothTokensAndNamesRenewalIdentifiers) {
    struct Case {
        const char *name;
        Value credential;
        std::string verification;
    };
    const std::string notVerified =
        "result none error com.corvane.accounts 3 The account could not be verified "
        "because it does not have the necessary credentials.";
    const std::vector<Case> cases{
        {"both tokens", oauth("t", "r"), "result acct-1"},
        {"no refresh token", oauth("t", ""), notVerified},
        {"no credential", Value(), notVerified},
        {"password credential", Value::dictionary({{"type", "password"}, {"password", "p"}}), notVerified},
    };
    for (const auto &c : cases) {
        auto run = play(script(account(true, c.credential),
                               {call("verifyCredentialsForAccount:accountStore:options:completion:"),
                                call("renewalIDsForAccount:accountStore:options:",
                                     Value::dictionary({{"ACRenewCredentialsShouldAvoidUIKey", true}})),
                                call("renewalIDsForAccount:accountStore:options:")}));
        EXPECT_EQ(run.status, 0) << c.name << ::testing::PrintToString(run.lines);
        EXPECT_EQ(results(run), (std::vector<std::string>{c.verification, "result [acct-1.AvoidUI, acct-1]",
                                                          "result [acct-1]"}))
            << c.name;
    }
}

TEST_F(SoltraneProcessTest, HandsTheStoredCredentialOnlyToEntitledClients) {
    auto credentialCall = [](bool entitled) {
        Value v = call("credentialForAccount:client:store:error:");
        Value::Dictionary d = *v.asDictionary();
        d["client"] = Value::dictionary(
            {{"bundleID", entitled ? "com.corvane.mail" : "com.example.other"},
             {"entitlements", Value::dictionary({{"com.corvane.accounts.all-access", entitled}})}});
        return Value(std::move(d));
    };
    auto run = play(
        script(account(true, oauth("t", "r")), {credentialCall(true), credentialCall(false)},
               Value::dictionary(
                   {{"keychain", Value::dictionary({{"acct-1", oauth(kAccessToken, kRefreshToken)}})}})));
    EXPECT_EQ(results(run),
              (std::vector<std::string>{"result oauth2 token(23) refreshToken(23)", "result none"}));
    EXPECT_TRUE(run.has("log 5 accountsd: com.corvane.mail is entitled for all-account access. Returning "
                        "Google credentials."));
    EXPECT_TRUE(
        run.has("log 5 accountsd: com.example.other is a non-entitled client. No credential for you."));
    expectNoSecretIn(run);
}

TEST_F(SoltraneProcessTest, RefreshGrantRenewsAndSavesTheNewToken) {
    server_->route("POST", "/o/oauth2/token",
                   testing_http::Reply::text(std::string("{\"access_token\":\"") + kAccessToken + "\"}"));
    auto run = play(script(
        account(true, oauth("old", kRefreshToken)), {renew(false)},
        Value::dictionary({{"keychain", Value::dictionary({{"acct-1", oauth("old", kRefreshToken)}})}})));
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(results(run),
              (std::vector<std::string>{
                  "result 0", "account acct-1 authenticated YES oauth2 token(23) refreshToken(23)"}));
    ASSERT_EQ(server_->requestCount(), 1u);
    const auto form = server_->requests()[0].body;
    EXPECT_NE(form.find("grant_type=refresh_token"), std::string::npos) << form;
    EXPECT_NE(form.find("client_id=client-id-1"), std::string::npos) << form;
    EXPECT_TRUE(run.has("log 7 accountsd: token refresh got status 200 error (null)"));
    expectNoSecretIn(run);
}

TEST_F(SoltraneProcessTest, FailedRefreshWithAvoidUIMarksTheAccountUnauthenticated) {
    struct Case {
        const char *name;
        testing_http::Reply reply;
        std::optional<testing_http::Fault> fault;
    };
    const std::vector<Case> cases{
        {"200 without token", testing_http::Reply::text("{\"refresh_token\":\"x\"}"), std::nullopt},
        {"500", testing_http::Reply::text("{\"access_token\":\"t\"}", 500), std::nullopt},
        {"malformed", testing_http::Reply::text("{\"access_token\":"), std::nullopt},
        {"not an object", testing_http::Reply::text("[\"access_token\"]"), std::nullopt},
        {"dropped", testing_http::Reply::text(std::string(4096, ' ') + "{\"access_token\":\"t\"}"),
         testing_http::Fault::dropResponseBody(10)},
    };
    for (const auto &c : cases) {
        server_->clearFaults();
        server_->route("POST", "/o/oauth2/token", c.reply);
        if (c.fault)
            server_->fault("POST", "/o/oauth2/token", *c.fault);
        auto run = play(script(
            account(true, oauth("old", kRefreshToken)), {renew(true)},
            Value::dictionary({{"keychain", Value::dictionary({{"acct-1", oauth("old", kRefreshToken)}})}})));
        EXPECT_EQ(results(run),
                  (std::vector<std::string>{
                      "result 2", "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)"}))
            << c.name << ::testing::PrintToString(run.lines);
        EXPECT_TRUE(run.has(
            "log 5 accountsd: Google plugin marking account com.corvane.account.Gmail ada@example.org "
            "(acct-1) as un-authenticated"))
            << c.name << ::testing::PrintToString(run.lines);
    }
}

TEST_F(SoltraneProcessTest, AFailedSaveOfTheRenewedAccountAnswersFailed) {
    server_->route("POST", "/o/oauth2/token",
                   testing_http::Reply::text(std::string("{\"access_token\":\"") + kAccessToken + "\"}"));
    auto run = play(script(
        account(true, oauth("old", kRefreshToken)), {renew(true)},
        Value::dictionary({{"savesFail", true},
                           {"keychain", Value::dictionary({{"acct-1", oauth("old", kRefreshToken)}})}})));
    ASSERT_FALSE(results(run).empty()) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(results(run)[0].rfind("result 2 error com.corvane.accounts 1", 0), 0u) << results(run)[0];
}

TEST_F(SoltraneProcessTest, LegacyMigrationRunsTheThreeExchangesInOrder) {
    server_->route("POST", "/accounts/legacy",
                   testing_http::Reply::text("{\"access_token\":\"auth-token-2\"}"));
    server_->route("POST", "/accounts/authtoken", testing_http::Reply::text("{\"code\":\"auth-code-3\"}"));
    server_->route("POST", "/o/oauth2/token",
                   testing_http::Reply::text(std::string("{\"access_token\":\"") + kAccessToken +
                                             "\",\"refresh_token\":\"" + kRefreshToken + "\"}"));
    auto run = play(script(
        account(false, Value::dictionary({{"type", "password"}, {"password", kPassword}})), {renew(true)},
        Value::dictionary({{"legacyTokens", Value::dictionary({{"acct-1", "legacy-client-token"}})}})));
    EXPECT_EQ(results(run),
              (std::vector<std::string>{
                  "result 0", "account acct-1 authenticated YES oauth2 token(23) refreshToken(23)"}))
        << ::testing::PrintToString(run.lines);
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/accounts/legacy");
    EXPECT_EQ(requests[1].path, "/accounts/authtoken");
    EXPECT_EQ(requests[2].path, "/o/oauth2/token");
    EXPECT_NE(requests[0].body.find("password=hunter2-secret-pw"), std::string::npos);
    EXPECT_NE(requests[1].body.find("auth_token=auth-token-2"), std::string::npos);
    EXPECT_NE(requests[2].body.find("code=auth-code-3"), std::string::npos);
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].body.find(kPassword), std::string::npos) << i;
    expectNoSecretIn(run);
}

TEST_F(SoltraneProcessTest, LegacyMigrationStopsAtTheFirstExchangeWithoutItsField) {
    struct Case {
        const char *name;
        const char *legacy, *authToken, *code;
        size_t requests;
    };
    const std::vector<Case> cases{
        {"no auth token", "{}", "{\"code\":\"c\"}", "{\"access_token\":\"t\",\"refresh_token\":\"r\"}", 1},
        {"no code", "{\"access_token\":\"a\"}", "{}", "{\"access_token\":\"t\",\"refresh_token\":\"r\"}", 2},
        {"neither token", "{\"access_token\":\"a\"}", "{\"code\":\"c\"}", "{}", 3},
    };
    for (const auto &c : cases) {
        auto before = server_->requestCount();
        server_->route("POST", "/accounts/legacy", testing_http::Reply::text(c.legacy));
        server_->route("POST", "/accounts/authtoken", testing_http::Reply::text(c.authToken));
        server_->route("POST", "/o/oauth2/token", testing_http::Reply::text(c.code));
        auto run = play(script(
            account(false, Value::dictionary({{"type", "password"}, {"password", kPassword}})), {renew(true)},
            Value::dictionary({{"legacyTokens", Value::dictionary({{"acct-1", "legacy-client-token"}})}})));
        EXPECT_EQ(results(run), (std::vector<std::string>{
                                    "result 2", "account acct-1 authenticated NO password password(17)"}))
            << c.name << ::testing::PrintToString(run.lines);
        EXPECT_EQ(server_->requestCount() - before, c.requests) << c.name;
    }
}

} // namespace
