// The oversized-reply scripts: the scripted request is recorded and answered with a body that does
// not end, or with a declared length far beyond what is sent.
#include "signon_client.h"

#include <cstdlib>

namespace {

using namespace signon_test;
using testing_signon::Endpoint;
using testing_signon::Script;
using testing_signon::Standin;

struct Streamed {
    bool completed = false;
    std::string contentLength = "unset";
    size_t received = 0;
};

// Posts an authenticate request and reads its reply until `enough` bytes came (0: only the headers).
Streamed postAndRead(const Standin &standin, size_t enough) {
    httplib::Client client("127.0.0.1", standin.port());
    Streamed out;
    httplib::Request request;
    request.method = "POST";
    request.path = "/profileservice/authenticate";
    request.body = authenticateBody(initialToken());
    request.set_header("Content-Type", "text/x-xml-plist");
    request.response_handler = [&](const httplib::Response &r) {
        out.contentLength = r.get_header_value("Content-Length");
        return enough > 0;
    };
    request.content_receiver = [&](const char *, size_t n, uint64_t, uint64_t) {
        out.received += n;
        return out.received < enough;
    };
    out.completed = static_cast<bool>(client.send(request));
    return out;
}

TEST(SignonOversizedReplies, AnEndlessBodyGoesOnUntilTheClientLeaves) {
    auto standin = Standin::start();
    standin->script(Endpoint::Authenticate, Script::endlessBody());
    constexpr size_t kEnough = 32 << 20;
    Streamed r = postAndRead(*standin, kEnough);
    EXPECT_FALSE(r.completed); // the client gave up; the body had not ended
    EXPECT_EQ(r.contentLength, "");
    EXPECT_GE(r.received, kEnough);
    EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 1u);
    EXPECT_TRUE(standin->requests().at(0).token);
}

TEST(SignonOversizedReplies, ADeclaredLengthIsPromisedButNeverSent) {
    auto standin = Standin::start();
    constexpr size_t kDeclared = size_t{3} << 30;
    standin->script(Endpoint::Authenticate, Script::declaredLength(kDeclared));
    Streamed r = postAndRead(*standin, 0);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(std::strtoull(r.contentLength.c_str(), nullptr, 10), kDeclared);
    // Unscripted requests are answered as usual.
    EXPECT_EQ(authenticate(*standin, initialToken()).status, 200);
}

} // namespace
