// Which base every request goes to: the environment table, the custom base and its refusals, and
// the fixed https host reached through the host table.
#include "fixture.h"

#include <net/network_testing.h>
#include <net/url_error.h>

namespace diagnostics_test {
namespace {

const std::string kProduction = std::string("https://") + VKR_TEST_PRODUCTION_HOST + "/velomar/v1.01/";

TEST(ServerChoice, TheServerPreferencePicksTheBase) {
    struct Case {
        const char *why;
        std::optional<Value> server, custom;
        std::string base; // empty: refused with -1000
    } cases[] = {
        {"absent", std::nullopt, std::nullopt, kProduction},
        {"0", Value(0), std::nullopt, kProduction},
        {"7 and up are production", Value(7), std::nullopt, kProduction},
        {"1000", Value(1000), std::nullopt, kProduction},
        {"-1 reads as the largest unsigned", Value(-1), std::nullopt, kProduction},
        {"not a number", Value("staging"), std::nullopt, kProduction},
        {"1: user-acceptance test, plain http", Value(1), std::nullopt,
         std::string("http://") + VKR_TEST_UAT_HOST + "/velomar/v1.01/"},
        {"4: development", Value(4), std::nullopt,
         std::string("https://") + VKR_TEST_DEVELOPMENT_HOST + "/r2-rqt/services/devices/v1/"},
        {"5 with a URL takes it whole", Value(5), Value("http://127.0.0.1:8080/base"),
         "http://127.0.0.1:8080/base"},
        {"5 without one is production", Value(5), std::nullopt, kProduction},
        {"5 with user information", Value(5), Value("https://me:secret@host.test/"), ""},
        {"5 with a relative URL", Value(5), Value("/velomar/v1.01/"), ""},
        {"5 with another scheme", Value(5), Value("ftp://host.test/"), ""},
        {"5 with no host", Value(5), Value("https:///path"), ""},
        {"5 with a number", Value(5), Value(42), ""},
        {"5 with text that is no URL", Value(5), Value("not a url"), ""},
    };
    for (const auto &c : cases) {
        auto base = VKRServerBaseURL(c.server, c.custom);
        if (c.base.empty()) {
            ASSERT_FALSE(base.ok()) << c.why;
            EXPECT_TRUE(base.error().is(platform::kURLErrorDomain, platform::net::URLErrorBadURL)) << c.why;
            EXPECT_EQ(base.error().description().find("secret"), std::string::npos)
                << "user information stays out";
        } else {
            ASSERT_TRUE(base.ok()) << c.why << ": " << base.error().description();
            EXPECT_EQ(base->absoluteString(), c.base) << c.why;
        }
    }
}

class ServerChoiceExchange : public ClientTest {};

TEST_F(ServerChoiceExchange, RefusedBasesSendNothingAndEndTheExchangeOnce) {
    struct Case {
        const char *why;
        Value server;
        std::optional<Value> custom;
        int64_t code;
    } cases[] = {
        {"a named plain-http host", Value(1), std::nullopt,
         platform::net::URLErrorAppTransportSecurityRequiresSecureConnection},
        {"a plain-http custom base off loopback", Value(5), Value("http://diagnostics.example/base/"),
         platform::net::URLErrorAppTransportSecurityRequiresSecureConnection},
        {"a custom base with user information", Value(5), Value(server_->baseURL().insert(7, "user:pw@")),
         platform::net::URLErrorBadURL},
    };
    for (const auto &c : cases) {
        setPreference(kVKRServerKey, c.server);
        setPreference(kVKRCustomServerURLKey, c.custom);
        auto out = send("session", Value::array());
        EXPECT_FALSE(out.reply) << c.why;
        ASSERT_TRUE(out.error) << c.why;
        EXPECT_EQ(out.error->code(), c.code) << c.why;
        EXPECT_EQ(out.completions, 1) << c.why;
    }
    EXPECT_EQ(server_->server().requestCount(), 0u);
}

TEST_F(ServerChoiceExchange, AChangedPreferenceTakesEffectAtTheNextRequest) {
    auto other = DiagserverStandin::start();
    EXPECT_TRUE(send("results", Value::dictionary()).reply);
    useServer(other->baseURL(testing_diagserver::kDevelopmentBase));
    EXPECT_TRUE(send("results", Value::dictionary()).reply);
    EXPECT_EQ(server_->results().size(), 1u);
    ASSERT_EQ(other->requests().size(), 1u);
    EXPECT_EQ(other->requests()[0].path, "/r2-rqt/services/devices/v1/results");
    EXPECT_THAT(other->violations(), ::testing::IsEmpty());
}

TEST_F(ServerChoiceExchange, ProductionIsReachedOverTLSWhenTheTestMapsItsHost) {
    DiagserverStandin::Options tls;
    tls.tls = true;
    tls.extraNames = {VKR_TEST_PRODUCTION_HOST};
    auto secure = DiagserverStandin::start(tls);
    platform::net::network_testing::mapHost(VKR_TEST_PRODUCTION_HOST, "127.0.0.1", secure->port());
    setPreference(kVKRServerKey, std::nullopt);
    auto out = send("results", Value::dictionary());
    platform::net::network_testing::resetHosts();
    EXPECT_TRUE(out.reply) << (out.error ? out.error->description() : "");
    ASSERT_EQ(secure->requests().size(), 1u);
    EXPECT_TRUE(secure->requests()[0].secure);
    EXPECT_EQ(secure->requests()[0].header("Host"), VKR_TEST_PRODUCTION_HOST);
    EXPECT_THAT(secure->violations(), ::testing::IsEmpty());
}

} // namespace
} // namespace diagnostics_test
