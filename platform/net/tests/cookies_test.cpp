// The cookie engine: parsing, matching by domain, path, secure and expiry (virtual clock), and the
// store as a session uses it against the kit.
#include "net_fixture.h"

#include <testing/virtual_clock.h>

namespace net_test {
namespace {

using testing_http::Reply;
using testing_http::Server;

// Tests cookies at three levels: single Set-Cookie fields through the parser, a store queried for
// various addresses, and sessions talking to a TLS server under two mapped host names. The parser
// and matching tests hold a virtual clock, so expiry happens exactly when the test moves it.
// Cookies reach the store tests through the parser, so a parsing fault would show there as well.
// This helper dereferences the parsed address unchecked, so it must be given a valid one.
URL url(const std::string &s) { return *URL::fromString(s); }

TEST(SetCookieParser, AcceptsAndRejectsAsTheRulesSay) {
    testing_support::VirtualClockScope clock;
    const URL from = url("https://www.portal.test/account/login");
    struct Case {
        std::string field;
        bool accepted;
        std::string domain, path;
        // The defaults describe a plain "a=1", so a row spells out flags only as far as the last
        // one that differs. Without a usable Path the cookie gets the directory of the address:
        // /account/login gives /account.
        bool hostOnly = true, secure = false, httpOnly = false, session = true;
    } cases[] = {
        {"a=1", true, "www.portal.test", "/account"},
        {"a=1; Path=/; Secure; HttpOnly", true, "www.portal.test", "/", true, true, true},
        {"a=1; Domain=.portal.test", true, "portal.test", "/account", false},
        {"a=1; Domain=WWW.portal.test", true, "www.portal.test", "/account", false},
        {"a=1; Domain=other.test", false, "", ""},
        {"a=1; Domain=test", false, "", ""},
        {"a=1; Path=relative", true, "www.portal.test", "/account"},
        {"a=1; Max-Age=60", true, "www.portal.test", "/account", true, false, false, false},
        {"a=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT", true, "www.portal.test", "/account", true, false,
         false, false},
        {"no-equals-sign", false, "", ""},
        {"=value-without-name", false, "", ""},
        {"a=" + std::string(5000, 'v'), false, "", ""},
    };
    for (const auto &c : cases) {
        auto cookie = parseSetCookie(c.field, from);
        // A wrongly accepted or refused field stops the test here. Rows that are rightly refused
        // have no cookie to inspect and skip the rest.
        ASSERT_EQ(cookie.has_value(), c.accepted) << c.field;
        if (!cookie)
            continue;
        EXPECT_EQ(cookie->name, "a");
        EXPECT_EQ(cookie->domain, c.domain) << c.field;
        EXPECT_EQ(cookie->path, c.path) << c.field;
        EXPECT_EQ(cookie->hostOnly, c.hostOnly) << c.field;
        EXPECT_EQ(cookie->secure, c.secure) << c.field;
        EXPECT_EQ(cookie->HTTPOnly, c.httpOnly) << c.field;
        EXPECT_EQ(cookie->isSessionOnly(), c.session) << c.field;
    }
}

TEST(CookieStore, MatchesByDomainPathSecureAndExpiry) {
    testing_support::VirtualClockScope clock;
    HTTPCookieStorage store;
    // An https address with a deep path, so that Secure and Path=/a/b both fit the place the
    // cookies come from.
    const URL origin = url("https://www.portal.test/a/b");
    for (const char *f : {"host=1; Path=/", "wide=2; Domain=portal.test; Path=/", "deep=3; Path=/a/b",
                          "safe=4; Path=/; Secure", "brief=5; Path=/; Max-Age=60"})
        store.setCookie(*parseSetCookie(f, origin));

    // Joins the names in the order the store returns them, so each comparison checks the order as
    // well as the choice.
    auto names = [&](const std::string &u) {
        std::string out;
        for (const auto &c : store.cookiesForURL(url(u)))
            out += c.name + " ";
        return out;
    };
    // The longest path comes first, which puts "deep" ahead although it was stored third. The
    // others share the path / and keep the order they were stored in.
    EXPECT_EQ(names("https://www.portal.test/a/b/c"), "deep host wide safe brief ");
    EXPECT_EQ(names("https://api.portal.test/a/b"), "wide ") << "host-only stays on its host";
    EXPECT_EQ(names("https://www.portal.test/a/bc"), "host wide safe brief ") << "path must match on a /";
    EXPECT_EQ(names("http://www.portal.test/"), "host wide brief ") << "secure only over https";
    EXPECT_EQ(names("https://evilportal.test/"), "");
    // One second past the 60 of "brief", the only cookie here with an expiry.
    platform::Clock::advance(seconds(61));
    EXPECT_EQ(names("https://www.portal.test/"), "host wide safe ") << "expired on the clock";

    // The value differs from the stored "2", yet the cookie goes: name, domain and path are what
    // identify it.
    store.deleteCookie(*parseSetCookie("wide=x; Domain=portal.test; Path=/", origin));
    EXPECT_EQ(names("https://www.portal.test/"), "host safe ");
    store.setCookie(*parseSetCookie("host=gone; Path=/; Max-Age=0", origin));
    EXPECT_EQ(names("https://www.portal.test/"), "safe ") << "a server deletes with an expired cookie";

    HTTPCookie a, b;
    a.name = "a", a.value = "1", b.name = "b", b.value = "2";
    auto fields = HTTPCookie::requestHeaderFieldsWithCookies({a, b});
    EXPECT_EQ(fields, (HeaderFields{{"Cookie", "a=1; b=2"}}));
}

TEST(CookieStore, BoundsCookiesPerDomain) {
    HTTPCookieStorage store;
    const URL origin = url("https://www.portal.test/");
    // Five more than the limit are stored, so c0 to c4 are pushed out and c5 becomes the first one
    // left.
    for (size_t i = 0; i < HTTPCookieStorage::kMaxCookiesPerDomain + 5; ++i)
        store.setCookie(*parseSetCookie(std::string("c").append(std::to_string(i)).append("=v"), origin));
    auto all = store.cookies();
    EXPECT_EQ(all.size(), HTTPCookieStorage::kMaxCookiesPerDomain);
    EXPECT_EQ(all.front().name, "c5") << "the oldest go first";
}

TEST_F(NetTest, SessionsKeepAndSendCookiesUnlessTurnedOff) {
    Server::Options tls;
    tls.tls = true;
    // The certificate must name both hosts, since each is reached over TLS under its own name
    // although both map to the same local server.
    tls.extraNames = {"www.portal.test", "api.portal.test"};
    auto kit = Server::start(tls);
    network_testing::mapHost("www.portal.test", "127.0.0.1");
    network_testing::mapHost("api.portal.test", "127.0.0.1");
    const std::string port = std::to_string(kit->port());
    kit->route(
        "GET", "/login",
        Reply{200,
              {{"Set-Cookie", "sid=abc; Domain=portal.test; Path=/; Secure"}, {"Set-Cookie", "pref=1"}},
              "ok"});

    auto config = URLSessionConfiguration::ephemeralSessionConfiguration();
    // Taken from the configuration so that the test can look into the same store the session uses.
    auto storage = config.cookieStorage;
    auto session = URLSession::sessionWithConfiguration(config);
    auto out = run(session, request("https://www.portal.test:" + port + "/login"));
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_EQ(storage->cookies().size(), 2u);

    run(session, request("https://api.portal.test:" + port + "/data"));
    EXPECT_EQ(kit->requests().back().header("Cookie"), "sid=abc");
    run(session, request("https://www.portal.test:" + port + "/data"));
    EXPECT_EQ(kit->requests().back().header("Cookie"), "sid=abc; pref=1");

    auto noCookies = request("https://api.portal.test:" + port + "/login");
    noCookies.setHTTPShouldHandleCookies(false);
    // Emptied first, so the check for an empty store below shows that the Set-Cookie fields of
    // this /login reply were ignored.
    storage->removeAllCookies();
    run(session, noCookies);
    EXPECT_FALSE(kit->requests().back().header("Cookie"));
    EXPECT_TRUE(storage->cookies().empty()) << "replies leave the store untouched too";

    EXPECT_TRUE(HTTPCookieStorage::sharedHTTPCookieStorage().cookies().empty())
        << "ephemeral stores are private";
}

} // namespace
} // namespace net_test
