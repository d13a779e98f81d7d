// The authentication plug-in loaded by `accountsd-host` as a process: credential, verification,
// renewal identifiers, refresh and legacy migration against the token endpoint.
#include "fixture.h"

namespace soltrane_tests {

using platform::Value;

// Plays scripts against the plug-in in the host process and compares the printed result and
// account lines, using the server's record of requests as further evidence. Tests that need a
// reply from the server set it before playing, because the renewal contacts the server during the
// run. Table-driven tests replay one kind of script with a single input varied. Several tests that
// pass secrets through the plug-in end by checking that none was printed or logged.
TEST_F(SoltraneProcessTest, VerifiesOnlyAccountsWithBothTokensAndNamesRenewalIdentifiers) {
    struct Case {
        const char *name;
        Value credential;
        std::string verification;
    };
    // The "none" is the null account passed to the completion; the rest is the domain, code and
    // text of the error that comes with it.
    const std::string notVerified =
        "result none error com.corvane.accounts 3 The account could not be verified "
        "because it does not have the necessary credentials.";
    // Each failing row breaks a different condition of the verification: an empty refresh token,
    // no credential at all, and a credential of another type.
    const std::vector<Case> cases{
        {"both tokens", oauth("t", "r"), "result acct-1"},
        {"no refresh token", oauth("t", ""), notVerified},
        {"no credential", Value(), notVerified},
        {"password credential", Value::dictionary({{"type", "password"}, {"password", "p"}}), notVerified},
    };
    for (const auto &c : cases) {
        // One run makes three calls, so three result lines come back in call order. The renewal
        // identifiers depend on the account identifier and the avoid-UI option, not on the
        // credential, and so are the same for every row.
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

// Asks for the same account's credential twice, as two clients of which only the first has the
// entitlement set to true. The second must get nothing even though the keychain holds an entry.
TEST_F(SoltraneProcessTest, HandsTheStoredCredentialOnlyToEntitledClients) {
    auto credentialCall = [](bool entitled) {
        Value v = call("credentialForAccount:client:store:error:");
        Value::Dictionary d = *v.asDictionary();
        d["client"] = Value::dictionary(
            {{"bundleID", entitled ? "com.corvane.mail" : "com.example.other"},
             {"entitlements", Value::dictionary({{"com.corvane.accounts.all-access", entitled}})}});
        return Value(std::move(d));
    };
    // The account carries one-letter tokens and the keychain 23-character ones, so token(23) in
    // the result shows that the credential came from the keychain and not from the account.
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
    // The reply has no refresh token on purpose: the refreshToken(23) expected below can then only
    // be the stored one carried over, while the access token goes from the 3 characters of "old"
    // to 23.
    server_->route("POST", "/o/oauth2/token",
                   testing_http::Reply::text(std::string("{\"access_token\":\"") + kAccessToken + "\"}"));
    auto run = play(script(
        account(true, oauth("old", kRefreshToken)), {renew(false)},
        Value::dictionary({{"keychain", Value::dictionary({{"acct-1", oauth("old", kRefreshToken)}})}})));
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(results(run),
              (std::vector<std::string>{
                  "result 0", "account acct-1 authenticated YES oauth2 token(23) refreshToken(23)"}));
    // Stops the test here if the count is wrong, since the next line reads the first request.
    ASSERT_EQ(server_->requestCount(), 1u);
    const auto form = server_->requests()[0].body;
    EXPECT_NE(form.find("grant_type=refresh_token"), std::string::npos) << form;
    EXPECT_NE(form.find("client_id=client-id-1"), std::string::npos) << form;
    EXPECT_TRUE(run.has("log 7 accountsd: token refresh got status 200 error (null)"));
    expectNoSecretIn(run);
}

// Whatever way the exchange fails, the outcome must be the same: result 2, the flag cleared and
// the old credential kept. With avoid-UI set, the renewal answers directly and no alert is needed.
TEST_F(SoltraneProcessTest, FailedRefreshWithAvoidUIMarksTheAccountUnauthenticated) {
    struct Case {
        const char *name;
        testing_http::Reply reply;
        std::optional<testing_http::Fault> fault;
    };
    // The rows cover different checks. A 200 without an access token fails on the empty token,
    // while the 500 carries a token that must be ignored because of its status. In the last row
    // the reply itself is valid JSON, so the failure comes from the interrupted transfer and not
    // from the content.
    const std::vector<Case> cases{
        {"200 without token", testing_http::Reply::text("{\"refresh_token\":\"x\"}"), std::nullopt},
        {"500", testing_http::Reply::text("{\"access_token\":\"t\"}", 500), std::nullopt},
        {"malformed", testing_http::Reply::text("{\"access_token\":"), std::nullopt},
        {"not an object", testing_http::Reply::text("[\"access_token\"]"), std::nullopt},
        {"dropped", testing_http::Reply::text(std::string(4096, ' ') + "{\"access_token\":\"t\"}"),
         testing_http::Fault::dropResponseBody(10)},
    };
    for (const auto &c : cases) {
        // The server lives through the whole loop, so a fault set for one case must not reach the
        // next.
        server_->clearFaults();
        server_->route("POST", "/o/oauth2/token", c.reply);
        if (c.fault)
            server_->fault("POST", "/o/oauth2/token", *c.fault);
        auto run = play(script(
            account(true, oauth("old", kRefreshToken)), {renew(true)},
            Value::dictionary({{"keychain", Value::dictionary({{"acct-1", oauth("old", kRefreshToken)}})}})));
        // token(3) is still "old": a failed refresh changes the authenticated flag but leaves the
        // credential alone.
        EXPECT_EQ(results(run),
                  (std::vector<std::string>{
                      "result 2", "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)"}))
            << c.name << ::testing::PrintToString(run.lines);
        EXPECT_TRUE(run.has("log 5 accountsd: Google plugin marking account com.corvane.account.Gmail "
                            "(acct-1) as un-authenticated"))
            << c.name << ::testing::PrintToString(run.lines);
    }
}

// Here the exchange succeeds and only the save fails. The renewal must then report failure,
// because the new token was not stored.
TEST_F(SoltraneProcessTest, AFailedSaveOfTheRenewedAccountAnswersFailed) {
    server_->route("POST", "/o/oauth2/token",
                   testing_http::Reply::text(std::string("{\"access_token\":\"") + kAccessToken + "\"}"));
    auto run = play(script(
        account(true, oauth("old", kRefreshToken)), {renew(true)},
        Value::dictionary({{"savesFail", true},
                           {"keychain", Value::dictionary({{"acct-1", oauth("old", kRefreshToken)}})}})));
    ASSERT_FALSE(results(run).empty()) << ::testing::PrintToString(run.lines);
    // The save's own error is passed on, unlike a failed refresh, which answers with a bare
    // "result 2". Only the start of the line is compared, which leaves the error's wording open.
    EXPECT_EQ(results(run)[0].rfind("result 2 error com.corvane.accounts 1", 0), 0u) << results(run)[0];
}

// Follows one value through each step: the first reply's auth-token-2 must appear in the second
// request, and the second reply's auth-code-3 in the third. The last reply supplies both tokens of
// the new credential.
TEST_F(SoltraneProcessTest, LegacyMigrationRunsTheThreeExchangesInOrder) {
    server_->route("POST", "/accounts/legacy",
                   testing_http::Reply::text("{\"access_token\":\"auth-token-2\"}"));
    server_->route("POST", "/accounts/authtoken", testing_http::Reply::text("{\"code\":\"auth-code-3\"}"));
    server_->route("POST", "/o/oauth2/token",
                   testing_http::Reply::text(std::string("{\"access_token\":\"") + kAccessToken +
                                             "\",\"refresh_token\":\"" + kRefreshToken + "\"}"));
    // The script has no keychain entry, so no refresh token is found and the renewal takes the
    // legacy path. The account starts unauthenticated and must end as authenticated.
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
    // Starts at 1 because the first request has to carry the password; the later ones must not.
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
    // Each row empties one reply and keeps the later ones valid, so a migration that failed to
    // stop would show up as extra requests. With "{}" as the first reply there is no token to
    // trade, and the count stays at 1.
    const std::vector<Case> cases{
        {"no auth token", "{}", "{\"code\":\"c\"}", "{\"access_token\":\"t\",\"refresh_token\":\"r\"}", 1},
        {"no code", "{\"access_token\":\"a\"}", "{}", "{\"access_token\":\"t\",\"refresh_token\":\"r\"}", 2},
        {"neither token", "{\"access_token\":\"a\"}", "{\"code\":\"c\"}", "{}", 3},
    };
    for (const auto &c : cases) {
        // The server counts across all cases, so each case looks at the difference: the totals 1,
        // 3 and 6 give 1, 2 and 3 requests.
        auto before = server_->requestCount();
        server_->route("POST", "/accounts/legacy", testing_http::Reply::text(c.legacy));
        server_->route("POST", "/accounts/authtoken", testing_http::Reply::text(c.authToken));
        server_->route("POST", "/o/oauth2/token", testing_http::Reply::text(c.code));
        auto run = play(script(
            account(false, Value::dictionary({{"type", "password"}, {"password", kPassword}})), {renew(true)},
            Value::dictionary({{"legacyTokens", Value::dictionary({{"acct-1", "legacy-client-token"}})}})));
        // password(17) is the original password credential: a migration that stops part of the way
        // replaces nothing.
        EXPECT_EQ(results(run), (std::vector<std::string>{
                                    "result 2", "account acct-1 authenticated NO password password(17)"}))
            << c.name << ::testing::PrintToString(run.lines);
        EXPECT_EQ(server_->requestCount() - before, c.requests) << c.name;
    }
}

} // namespace soltrane_tests

namespace soltrane_tests {

// Covers two ways to fail before any request is made: an account with nothing to exchange, and one
// with a usable refresh token but no client settings.
TEST_F(SoltraneProcessTest, WithoutClientSettingsOrAnyTokenNothingIsSentAndTheRenewalFails) {
    // The client settings still exist in this run, so the failure comes from the missing refresh
    // and legacy tokens.
    auto bare = play(script(account(false, Value()), {renew(true)}));
    EXPECT_EQ(results(bare), (std::vector<std::string>{"result 2", "account acct-1 authenticated NO none"}));

    (void)platform::files::removeItem("/Library/Kernwork/Client.plist");
    // Both renewals share one host process, because the message about missing settings is limited
    // to once per process; two separate runs would each log it.
    auto run = play(script(
        account(false, oauth("old", kRefreshToken)), {renew(true), renew(true)},
        Value::dictionary({{"keychain", Value::dictionary({{"acct-1", oauth("old", kRefreshToken)}})}})));
    const std::string unchanged = "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)";
    EXPECT_EQ(results(run), (std::vector<std::string>{"result 2", unchanged, "result 2", unchanged}))
        << ::testing::PrintToString(run.lines);
    EXPECT_EQ(
        std::count(
            run.lines.begin(), run.lines.end(),
            "log 3 accountsd: No client identifier and secret configured; token exchanges are refused."),
        1)
        << "logged once";
    // The count covers both runs, so neither may have reached the server.
    EXPECT_EQ(server_->requestCount(), 0u);
}

} // namespace soltrane_tests
