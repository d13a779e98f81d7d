// What every JSON request carries: the fixed fields in their order, the log level, the languages,
// the session identifier when one is known, and never a cookie.
#include "fixture.h"

#include <VKRRequestHeaders.h>

namespace diagnostics_test {
namespace {

TEST(RequestHeaders, AcceptLanguageWeighsUpToSixLanguages) {
    // The weight starts at 1 and drops by 0.1 per place, so the sixth language gets 1 - 5 * 0.1 =
    // 0.5. A seventh and eighth are dropped and not given lower weights. The first is written as
    // "1", without decimals, and an empty list gives an empty value.
    struct Case {
        std::vector<std::string> languages;
        std::string value;
    } cases[] = {
        {{}, ""},
        {{"en"}, "en;q=1"},
        {{"de", "fr", "en", "it", "es", "nl"}, "de;q=1, fr;q=0.9, en;q=0.8, it;q=0.7, es;q=0.6, nl;q=0.5"},
        {{"de", "fr", "en", "it", "es", "nl", "pt", "ja"},
         "de;q=1, fr;q=0.9, en;q=0.8, it;q=0.7, es;q=0.6, nl;q=0.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VKRAcceptLanguage(c.languages), c.value) << c.languages.size() << " languages";
}

TEST(RequestHeaders, TheRequestSetsItsFieldsInTheirOrder) {
    auto url = *platform::URL::fromString("http://127.0.0.1:8080/velomar/v1.01/session");
    // The URL has port 8080, but the Host field below holds the bare address.
    auto request = VKRJSONRequest(url, "[]", 7, {"en", "de"}, std::string("S-1"));
    const platform::net::HeaderFields expected = {{"Accept", "application/json"},
                                                  {"Host", "127.0.0.1"},
                                                  {"X-VKR-LOG-LEVEL", "7"},
                                                  {"Accept-Language", "en;q=1, de;q=0.9"},
                                                  {"Content-Type", "application/json; charset=utf-8"},
                                                  {"Diagnostic-Session-ID", "S-1"}};
    EXPECT_EQ(request.allHTTPHeaderFields(), expected);
    EXPECT_EQ(request.HTTPMethod(), "POST");
    EXPECT_FALSE(request.HTTPShouldHandleCookies());
    // Without a session identifier the field is left out altogether; it is not sent empty.
    EXPECT_FALSE(
        VKRJSONRequest(url, "[]", 0, {}, std::nullopt).valueForHTTPHeaderField("Diagnostic-Session-ID"));
}

class RequestTest : public ClientTest {};

TEST_F(RequestTest, TheServerSeesTheFixedFieldsTheLogLevelAndTheSessionButNoCookie) {
    // A reply that sets a cookie: the client keeps none and sends none.
    auto setsCookie = testing_diagserver::envelopeReply(kNoError);
    // The cookie arrives with the first reply, so the second request is the one that would give
    // away a client that stores cookies.
    setsCookie.headers.emplace_back("Set-Cookie", "track=1; Path=/");
    server_->answer(Route::Results, setsCookie);
    // Fixed languages make the Accept-Language value independent of the machine that runs the
    // test.
    client_.setPreferredLanguagesForTesting(std::vector<std::string>{"en", "fr"});

    // The first request must go out before the log level and the session are set, as it stands for
    // a client that has neither. Both are then changed on the same client, so the second request
    // shows that they are looked up anew for each request.
    ASSERT_TRUE(send("results", Value::dictionary()).reply);
    setPreference(kVKRLogLevelKey, Value(7));
    client_.setSessionIdStr("S-42");
    ASSERT_TRUE(send("results", Value::dictionary()).reply);

    auto sent = server_->requests(Route::Results);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-VKR-LOG-LEVEL"), "0") << "no preference: 0";
    EXPECT_EQ(sent[1].header("X-VKR-LOG-LEVEL"), "7");
    EXPECT_EQ(sent[0].header("Host"), "127.0.0.1") << "the host without its port";
    EXPECT_EQ(sent[0].header("Accept-Language"), "en;q=1, fr;q=0.9");
    // A missing field gives an empty optional, which differs from a field with an empty value.
    EXPECT_FALSE(sent[0].header("Diagnostic-Session-ID"));
    EXPECT_EQ(sent[1].header("Diagnostic-Session-ID"), "S-42");
    for (const auto &request : sent) {
        // Both requests are checked, so neither the session identifier nor the log level may
        // disturb the order of the fields.
        EXPECT_TRUE(request.headersInWireOrder);
        EXPECT_FALSE(request.header("Cookie"));
    }
    // The stand-in checked the order of the fields on both (no violations at the end).
}

} // namespace
} // namespace diagnostics_test
