// The provider client's settings, the form posts and the JSON answers.
#include <Kernwork/token.h>

#include <testing/device_environment.h>

#include <foundation/files.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>

namespace {

using Kernwork::KRNTokenResponse;
using platform::Value;

// Checks the stages around a token exchange: loading the client settings from a property list,
// building the form posts, and parsing the JSON answers. Parsing and posting run as tables of
// cases in one loop, so each check prints the case name to show which row failed. The settings
// file is not written by the fixture, because its absence is one of the cases.
class KernworkTest : public ::testing::Test {
protected:
    // Each call replaces the whole file. A failed ASSERT returns from this helper only: the test
    // is marked failed, but its caller carries on.
    static void writeSettings(const Value &settings) {
        (void)platform::files::createFolder("/Library/Kernwork");
        ASSERT_TRUE(platform::files::writeAtomically(
                        Kernwork::kKRNClientSettingsPath,
                        platform::plist::write(settings, platform::plist::Format::XML).value())
                        .ok());
    }
    // A request without a body reads as an empty string, so it fails the text comparison and not
    // the access to the bytes.
    static std::string body(const platform::net::URLRequest &request) {
        const auto &bytes = request.HTTPBody();
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(KernworkTest, AnswersParseOnlyFromAJSONObjectWithinTheLimit) {
    struct Case {
        const char *name;
        std::string body;
        int status;
        // Whether an error is set, which is separate from success: the 400 row has neither an
        // error nor success, since its body parsed but its status refused it.
        bool failed;
        bool succeeded;
        const char *token;
        const char *code;
    };
    // A body that is not a complete JSON object sets an error even with status 200. A readable
    // object without a token still succeeds, and a token that is a number reads as empty. The last
    // row is valid JSON, so only its size can fail it: 17 bytes before the filler and 2 after put
    // it 19 over the limit.
    const std::vector<Case> cases{
        {"tokens", "{\"access_token\":\"a\",\"refresh_token\":\"r\"}", 200, false, true, "a", ""},
        {"code", "{\"code\":\"c\"}", 200, false, true, "", "c"},
        {"200 without token", "{}", 200, false, true, "", ""},
        {"400 with error", "{\"error\":\"invalid_grant\"}", 400, false, false, "", ""},
        {"not an object", "[\"access_token\"]", 200, true, false, "", ""},
        {"cut", "{\"access_token\":", 200, true, false, "", ""},
        {"token of another kind", "{\"access_token\":7}", 200, false, true, "", ""},
        {"larger than 1 MiB", "{\"access_token\":\"" + std::string(Kernwork::kKRNMaxAnswerBytes, 'a') + "\"}",
         200, true, false, "", ""},
    };
    for (const auto &c : cases) {
        auto response =
            KRNTokenResponse::parse(platform::Data(c.body.begin(), c.body.end()), c.status, std::nullopt);
        EXPECT_EQ(response.error.has_value(), c.failed) << c.name;
        EXPECT_EQ(response.succeeded(), c.succeeded) << c.name;
        EXPECT_EQ(response.token, c.token) << c.name;
        EXPECT_EQ(response.code, c.code) << c.name;
    }
    // A transport error passed in takes the place of an answer; the description is built from its
    // domain and code, without the message.
    auto networkFailure = KRNTokenResponse::parse({}, 0, platform::Error::make("net", -1004, "refused"));
    EXPECT_FALSE(networkFailure.succeeded());
    EXPECT_EQ(networkFailure.errorDescription(), "net -1004");
}

TEST_F(KernworkTest, SettingsNeedAClientIdentifierAndSecret) {
    // This must come before the first write, as it covers the missing file.
    EXPECT_FALSE(Kernwork::KRNGoogleClient::load()) << "no file";
    writeSettings(Value::dictionary({{"ClientID", "id"}, {"TokenURL", "https://localhost/t"}}));
    EXPECT_FALSE(Kernwork::KRNGoogleClient::load()) << "no secret";
    writeSettings(
        Value::dictionary({{"ClientID", "id"}, {"ClientSecret", "s"}, {"TokenURL", "https://localhost/t"}}));
    // The redirect URI, scope and authorisation URL are left out here, and loading still succeeds.
    auto client = Kernwork::KRNGoogleClient::load();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->tokenURL, "https://localhost/t");
}

TEST_F(KernworkTest, ExchangesAreFormPostsWithTheirFieldsEncoded) {
    // The fields are positional. Every endpoint differs, so a post sent to the wrong one is
    // noticed, and the secret holds the two characters that separate form fields: unescaped, it
    // would break into extra fields.
    const Kernwork::KRNGoogleClient client{"id 1",
                                           "s&=",
                                           "urn:x:oob",
                                           "https://s/a b",
                                           "https://h/auth",
                                           "https://h/token",
                                           "https://h/legacy",
                                           "https://h/authtoken"};
    struct Case {
        const char *name;
        platform::net::URLRequest request;
        const char *url;
        std::string body;
    };
    const std::vector<Case> cases{
        {"refresh", Kernwork::KRNRefreshGrantRequest(client, "r/1"), "https://h/token",
         "grant_type=refresh_token&client_id=id%201&client_secret=s%26%3D&refresh_token=r%2F1"},
        {"legacy", Kernwork::KRNLegacyTokenExchangeRequest(client, "L", "ada@x", "p w"), "https://h/legacy",
         "client_token=L&username=ada%40x&password=p%20w"},
        {"auth token", Kernwork::KRNAuthTokenExchangeRequest(client, "A"), "https://h/authtoken",
         "auth_token=A&client_id=id%201&scope=https%3A%2F%2Fs%2Fa%20b"},
        {"auth code", Kernwork::KRNAuthCodeExchangeRequest(client, "C"), "https://h/token",
         "grant_type=authorization_code&code=C&client_id=id%201&client_secret=s%26%3D&redirect_uri=urn%3Ax%"
         "3Aoob"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.request.HTTPMethod(), "POST") << c.name;
        EXPECT_EQ(c.request.url().absoluteString(), c.url) << c.name;
        EXPECT_EQ(c.request.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded")
            << c.name;
        // Comparing the whole body also fixes the order of the fields and the escaping of a space
        // as %20, not as a plus.
        EXPECT_EQ(body(c.request), c.body) << c.name;
    }
}

} // namespace
