// The oversized-reply scripts: the scripted request is recorded and sent on with a 307 to a body that
// does not end, or to a declared length far beyond what is sent.
#include "signon_client.h"

#include <testing/temp_device_root.h>

#include <cstdlib>

namespace {

using namespace signon_test;
using testing_signon::Endpoint;
using testing_signon::Script;
using testing_signon::Standin;

struct Redirect {
    int status = 0;
    std::string location;
};

Redirect scriptedAuthenticate(Standin &standin, Script script) {
    standin.script(Endpoint::Authenticate, std::move(script));
    httplib::Client client("127.0.0.1", standin.port());
    auto result =
        client.Post("/profileservice/authenticate", authenticateBody(initialToken()), "text/x-xml-plist");
    if (!result)
        return {};
    return {result->status, result->get_header_value("Location")};
}

// A client for the place a redirect names.
httplib::Client clientFor(const std::string &location, std::string *path) {
    const std::string prefix = "http://127.0.0.1:";
    EXPECT_EQ(location.rfind(prefix, 0), 0u) << location;
    size_t slash = location.find('/', prefix.size());
    *path = location.substr(slash);
    return httplib::Client("127.0.0.1", std::stoi(location.substr(prefix.size(), slash - prefix.size())));
}

TEST(SignonOversizedReplies, AnEndlessBodyGoesOnUntilTheClientLeaves) {
    auto standin = Standin::start();
    Redirect redirect = scriptedAuthenticate(*standin, Script::endlessBody());
    ASSERT_EQ(redirect.status, 307);
    EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 1u);
    EXPECT_TRUE(standin->requests().at(0).token);

    std::string path;
    auto client = clientFor(redirect.location, &path);
    std::string lengthHeader = "unset";
    size_t received = 0;
    constexpr size_t kEnough = 32 << 20;
    auto result = client.Get(
        path,
        [&](const httplib::Response &r) {
            lengthHeader = r.get_header_value("Content-Length");
            return true;
        },
        [&](const char *, size_t n) {
            received += n;
            return received < kEnough;
        });
    EXPECT_FALSE(result); // the client gave up; the body had not ended
    EXPECT_EQ(lengthHeader, "");
    EXPECT_GE(received, kEnough);
    // The responder serves the next one as well and stops with the stand-in.
    EXPECT_EQ(scriptedAuthenticate(*standin, Script::endlessBody()).status, 307);
    standin->stop();
}

TEST(SignonOversizedReplies, ADeclaredLengthIsPromisedButNeverSent) {
    auto standin = Standin::start();
    constexpr size_t kDeclared = size_t{3} << 30;
    Redirect redirect = scriptedAuthenticate(*standin, Script::declaredLength(kDeclared));
    ASSERT_EQ(redirect.status, 307);
    std::string path;
    auto client = clientFor(redirect.location, &path);
    std::string declared;
    auto result = client.Get(
        path,
        [&](const httplib::Response &r) {
            declared = r.get_header_value("Content-Length");
            return false; // enough seen: the rest never comes
        },
        [](const char *, size_t) { return false; });
    EXPECT_FALSE(result);
    EXPECT_EQ(std::strtoull(declared.c_str(), nullptr, 10), kDeclared);
    // Unscripted requests are answered as usual.
    EXPECT_EQ(authenticate(*standin, initialToken()).status, 200);
}

} // namespace
