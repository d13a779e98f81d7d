// The stand-in as a client meets it: tokens only with their keys, media only with a token issued for
// that file and direction, a commit only of the file its signature names.
#include <testing/blocvault/standin.h>

#include <foundation/plist.h>
#include <net/url_session.h>
#include <security/digest.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <condition_variable>

using namespace platform;
using testing_blocvault::BlocvaultStandin;

namespace {

struct Answer {
    int status = 0;
    std::string body;
};

class StandinTest : public ::testing::Test {
protected:
    // Makes the asynchronous request blocking. The completion handler refers to this function's
    // locals, so returning before it has run would leave it with dead references. Status 0 means
    // no HTTP response came.
    Answer exchange(const std::string &method, const std::string &url, std::string body = {},
                    net::HeaderFields headers = {}) {
        auto request = *net::URLRequest::fromString(url);
        request.setHTTPMethod(method);
        for (auto &[name, value] : headers)
            request.setValue(value, name);
        if (!body.empty())
            request.setHTTPBody(Data(body.begin(), body.end()));
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Answer> answer;
        net::URLSession::sharedSession()
            ->dataTaskWithRequest(request,
                                  [&](const Data &reply,
                                      const std::shared_ptr<const net::HTTPURLResponse> &response,
                                      const std::optional<Error> &) {
                                      std::lock_guard lock(mutex);
                                      answer = Answer{response ? response->statusCode() : 0,
                                                      std::string(reply.begin(), reply.end())};
                                      // Notified with the mutex still held, so the waiting thread
                                      // cannot return and destroy the condition variable during
                                      // the call.
                                      done.notify_all();
                                  })
            ->resume();
        std::unique_lock lock(mutex);
        // The predicate also covers a reply that arrived before the wait began, when the
        // notification would have been missed.
        done.wait(lock, [&] { return answer.has_value(); });
        return *answer;
    }
    // Expects HTTP 200 even for requests the service refuses, since the verdict is the "s" of the
    // returned dictionary.
    Value token(int64_t command, Value body) {
        auto bytes = plist::write(Value::dictionary({{"c", command}, {"t", "topic"}, {"v", 1}, {"b", body}}),
                                  plist::Format::Binary);
        Answer a = exchange("POST", standin_->deliveryURL(), std::string(bytes->begin(), bytes->end()));
        EXPECT_EQ(a.status, 200);
        return *plist::readValue(Data(a.body.begin(), a.body.end()));
    }

    // Declared before standin_, so the device environment exists before the server starts and
    // outlasts it on teardown.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    std::unique_ptr<BlocvaultStandin> standin_ = BlocvaultStandin::start();
};

} // namespace

// Follows one file through refused tokens, refused uploads, a failed and a good commit, and a
// download. The steps build on each other: the chunk, the grant and the token count carry over
// from one to the next.
TEST_F(StandinTest, TokensNeedTheirKeysAndMediaNeedsTheTokenOfThatFile) {
    const std::string content = "file bytes";
    // Built as the service checks it at commit: the byte 0x01, then the SHA-256 digest of the
    // content.
    Data signature{0x01};
    Data digest = security::sha256(security::bytesOf(content));
    signature.insert(signature.end(), digest.begin(), digest.end());
    std::string sigHex;
    for (uint8_t b : signature) {
        static const char d[] = "0123456789abcdef";
        sigHex += {d[b >> 4], d[b & 15]};
    }

    // This upload request lacks "mL" and the download request after it lacks "mO"; each is refused
    // although its signature is fine.
    EXPECT_EQ(token(150, Value::dictionary({{"mS", Value(signature)}}))["s"].asInt64(), 400);
    EXPECT_EQ(token(151, Value::dictionary({{"mS", Value(signature)}}))["s"].asInt64(), 400);
    Value upload = token(150, Value::dictionary({{"mS", Value(signature)}, {"mL", 10}}));
    ASSERT_EQ(upload["s"].asInt64(), 0);
    EXPECT_EQ(upload["mR"].textOr(), standin_->mediaURL());
    const std::string requestor = upload["mU"].textOr();
    const std::string base = standin_->mediaURL() + "/" + requestor + "/" + sigHex;
    net::HeaderFields good = {{"Authorization", "Bearer " + upload["mA"].textOr()},
                              {"X-Blocvault-Requestor", requestor}};

    // A real grant for a different signature, so the cases below can show that a valid token is
    // not enough. Two bytes will do, as the token service checks only that "mS" is data.
    Value other = token(150, Value::dictionary({{"mS", Value(Data{0x01, 0x02})}, {"mL", 10}}));
    // Each case departs from the good headers in one respect and aims at the same path, so the 401
    // can be put down to that one difference.
    struct Case {
        const char *name;
        net::HeaderFields headers;
    } refused[] = {
        {"no token", {{"X-Blocvault-Requestor", requestor}}},
        {"another file's token",
         {{"Authorization", "Bearer " + other["mA"].textOr()}, {"X-Blocvault-Requestor", requestor}}},
        {"another requestor named", {good[0], {"X-Blocvault-Requestor", other["mU"].textOr()}}},
        {"a made-up token", {{"Authorization", "Bearer 00"}, {"X-Blocvault-Requestor", requestor}}},
    };
    for (const Case &c : refused)
        EXPECT_EQ(exchange("PUT", base + "/0", content, c.headers).status, 401) << c.name;

    // "wrong bytes" is 11 bytes long and the commit says 11, so the size check passes and only the
    // digest can refuse it.
    EXPECT_EQ(exchange("PUT", base + "/0", "wrong bytes", good).status, 200);
    net::HeaderFields commit = good;
    commit.push_back({"X-Blocvault-Size", "11"});
    EXPECT_EQ(exchange("POST", base + "/commit", "", commit).status, 400);
    // Replaces chunk 0 left by the refused commit; with 10 bytes and the size corrected, the same
    // path now commits.
    EXPECT_EQ(exchange("PUT", base + "/0", content, good).status, 200);
    commit.back().second = "10";
    EXPECT_EQ(exchange("POST", base + "/commit", "", commit).status, 200);
    EXPECT_EQ(standin_->committed(requestor, sigHex), content);

    // The upload token does not get; the download token of the owner does.
    EXPECT_EQ(exchange("GET", base + "/0", "", good).status, 401);
    // Names the uploader as owner, because the grant's requestor must equal the one in the path.
    Value download = token(151, Value::dictionary({{"mS", Value(signature)}, {"mO", requestor}}));
    net::HeaderFields get = {{"Authorization", "Bearer " + download["mA"].textOr()},
                             {"X-Blocvault-Requestor", requestor}};
    Answer got = exchange("GET", base + "/0", "", get);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, content);
    // Piece 1 would start at byte 1048576, far beyond the 10 bytes stored.
    EXPECT_EQ(exchange("GET", base + "/1", "", get).status, 404);
    // Two refused requests, two upload grants and one download grant: refusals are recorded as
    // well.
    EXPECT_EQ(standin_->tokenRequests().size(), 5u);
}

TEST_F(StandinTest, TheRawRouteKeepsBytesWithoutATokenAndFaultsPlayInOrder) {
    EXPECT_EQ(exchange("PUT", standin_->rawURL("bench"), "raw bytes").status, 200);
    EXPECT_EQ(exchange("GET", standin_->rawURL("bench")).body, "raw bytes");
    standin_->failMedia(testing_http::Fault::statusCode(503), 1);
    // The request has no token, yet the scripted 503 comes first because faults are played before
    // authorisation. The one fault is then spent, and the same request gets its 401.
    EXPECT_EQ(exchange("GET", standin_->mediaURL() + "/a/b/0").status, 503);
    EXPECT_EQ(exchange("GET", standin_->mediaURL() + "/a/b/0").status, 401);
    standin_->failTokens(7, 1);
    // An empty body would normally be answered 400; the 7 shows that the scripted failure goes
    // ahead of the command's own checks.
    EXPECT_EQ(token(150, Value::dictionary())["s"].asInt64(), 7);
}
