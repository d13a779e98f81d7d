// Scripted replies: each shape as the client receives it, the order scripts are used in, and the
// delivery faults (held, dripped, cut, refused) without real waiting.
#include "signon_client.h"

#include <testing/device_environment.h>

#include <foundation/text.h>

#include <cmath>
#include <future>

namespace {

using namespace signon_test;
using testing_signon::Endpoint;
using testing_signon::Script;
using testing_signon::Standin;

class SignonScripts : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env;
    std::unique_ptr<Standin> standin = Standin::start();
};

TEST_F(SignonScripts, ReplyShapesReachTheClientAsScripted) {
    // Each row pairs a script with the HTTP status it must give and a check of the content.
    // Service errors arrive with status 200, so status alone can't tell them from success.
    struct Case {
        const char *name;
        Script script;
        int status;
        std::function<void(const Answer &)> check;
    } cases[] = {
        {"service error", Script::serviceError(-20209, "em text", "ed text"), 200,
         [](const Answer &a) {
             EXPECT_EQ(a.response, Value::dictionary({{"ec", -20209}, {"em", "em text"}, {"ed", "ed text"}}));
         }},
        {"empty response", Script::emptyResponse(), 200,
         [](const Answer &a) { EXPECT_EQ(a.response, Value::dictionary()); }},
        {"no response", Script::noResponse(), 200,
         [](const Answer &a) {
             // post() leaves response at its default when the body has no Response, so the raw
             // body is parsed again to show that the root is a dictionary that lacks the key.
             auto root = platform::plist::readValue(platform::Data(a.body.begin(), a.body.end()));
             ASSERT_TRUE(root.ok());
             EXPECT_TRUE(root->isDictionary());
             EXPECT_FALSE(root->contains("Response"));
         }},
        {"not a plist", Script::notPlist(), 200,
         [](const Answer &a) {
             // post() passes over a body that does not parse, so the failure has to be shown here
             // on the raw bytes.
             EXPECT_FALSE(platform::plist::readValue(platform::Data(a.body.begin(), a.body.end())).ok());
         }},
        {"array root", Script::nonDictionaryRoot(), 200,
         [](const Answer &a) {
             auto root = platform::plist::readValue(platform::Data(a.body.begin(), a.body.end()));
             ASSERT_TRUE(root.ok());
             EXPECT_TRUE(root->isArray());
         }},
        {"status with body", Script::httpStatus(503, "busy"), 503,
         [](const Answer &a) { EXPECT_EQ(a.body, "busy"); }},
        {"status without body", Script::httpStatus(500), 500, [](const Answer &a) { EXPECT_EQ(a.body, ""); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        standin->script(Endpoint::Authenticate, c.script);
        Answer a = authenticate(*standin, initialToken());
        EXPECT_EQ(a.status, c.status);
        c.check(a);
    }
    // Every scripted request was still recorded and decrypted.
    for (const auto &r : standin->requests())
        EXPECT_TRUE(r.tokenSource);
}

TEST_F(SignonScripts, SuccessShapersChangeOnlyWhatTheyName) {
    Value token = initialToken();
    // Queues one script and uses it up at once, so each shaper is seen alone. The same token goes
    // out every time because openTGT derives its key from that token and the password.
    auto send = [&](Script s) {
        standin->script(Endpoint::Authenticate, std::move(s));
        return authenticate(*standin, token);
    };
    Answer upper = send(Script::upperCaseChecksum());
    // The digest is recomputed over the pt bytes as received, so the checksum must still match in
    // value and differ only in letter case. The reference points into upper, which has to stay
    // alive while it is used.
    const auto &pt = *upper.response["pt"].asData();
    EXPECT_EQ(upper.response["ph"].textOr(),
              platform::uppercased(codec::sha256Hex(std::string(pt.begin(), pt.end()))));

    // The token names demo in PRODUCTION, yet the opened ticket carries the scripted user and
    // realm. It still opens with the key the client derives.
    Value wrong = openTGT(send(Script::wrongPrincipal("mallory", "ACCEPTANCETEST")), token);
    EXPECT_EQ(wrong["b"].textOr(), "mallory");
    EXPECT_EQ(wrong["c"].textOr(), "ACCEPTANCETEST");

    // The check for "b" comes first because openTGT answers an empty value when decryption fails,
    // and that would lack the removed key as well.
    for (const char *key : {"q", "e"}) {
        Value tgt = openTGT(send(Script::tgtWithout(key)), token);
        EXPECT_TRUE(tgt.contains("b"));
        EXPECT_FALSE(tgt.contains(key)) << key;
    }

    // decryptTGT is called directly because the failure itself is the expected result; openTGT
    // would turn it into an empty value.
    Answer wrongKey = send(Script::wrongKey());
    EXPECT_FALSE(
        codec::decryptTGT(*wrongKey.response["pt"].asData(), *codec::tgtKeyFor(token, "demo-password")).ok());

    // A rotation adds the new key version and its certificate beside a ticket that still opens as
    // usual. The certificate text can be replaced and is then sent as given, even when it is no
    // PEM.
    Answer rotated = send(Script::rotation());
    EXPECT_EQ(rotated.response["t"].textOr(), "1");
    EXPECT_EQ(rotated.response["dp"].textOr(), testing_signon::key(KeyId::Next).certificatePEM);
    EXPECT_EQ(openTGT(rotated, token)["b"].textOr(), "demo");
    EXPECT_EQ(send(Script::rotation(KeyId::Unanchored, "not a pem")).response["dp"].textOr(), "not a pem");

    // A failing authentication stays a failure: shapers touch only success.
    standin->script(Endpoint::Authenticate, Script::rotation());
    // The wrong password changes the hash in "sh", so authentication fails with its usual code and
    // the queued rotation adds no "dp".
    Answer refused = authenticate(*standin, initialToken("demo", "PRODUCTION", "wrong"));
    EXPECT_EQ(errorCode(refused), -20101);
    EXPECT_FALSE(refused.response.contains("dp"));
}

TEST_F(SignonScripts, ScriptsAreUsedInOrderPerEndpointAndCountTimes) {
    // The last argument is a number of uses: this one script counts as 2 pending, as do the two
    // single-use scripts queued for Authenticate below.
    standin->script(Endpoint::Validate, Script::serviceError(-90001), 2);
    standin->script(Endpoint::Authenticate, Script::serviceError(-1));
    standin->script(Endpoint::Authenticate, Script::emptyResponse());
    EXPECT_EQ(standin->pendingScripts(Endpoint::Authenticate), 2u);

    EXPECT_EQ(errorCode(authenticate(*standin, initialToken())), -1);
    EXPECT_EQ(authenticate(*standin, initialToken()).response, Value::dictionary());
    // The two scripts are used up by now, so the third request gets an ordinary success, which
    // errorCode reports as 0 because there is no "ec". None of the three requests touched the
    // Validate queue.
    EXPECT_EQ(errorCode(authenticate(*standin, initialToken())), 0);
    EXPECT_EQ(standin->pendingScripts(Endpoint::Validate), 2u);
    standin->clearScripts();
    EXPECT_EQ(standin->pendingScripts(Endpoint::Validate), 0u);
}

TEST_F(SignonScripts, HeldReplyWaitsForItsReleaseAfterTheRequestIsRecorded) {
    auto release = std::make_shared<testing_http::Release>();
    standin->script(Endpoint::Authenticate, Script::held(release));
    // The request needs a thread of its own since authenticate() blocks until the reply is
    // released. A deferred launch would not send anything before reply.get(), and the waits below
    // would see no request.
    auto reply = std::async(std::launch::async, [&] { return authenticate(*standin, initialToken()); });
    EXPECT_TRUE(standin->waitForRequests(Endpoint::Authenticate, 1));
    ASSERT_TRUE(release->waitForArrivals(1));
    EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 1u);
    // A zero timeout only asks whether a request has already come. The Authenticate request must
    // not count for Validate.
    EXPECT_FALSE(standin->waitForRequests(Endpoint::Validate, 1, platform::Duration::zero()));
    EXPECT_TRUE(standin->requests()[0].tokenSource);
    // This has to come before reply.get(), which would otherwise block until the client gave up
    // reading.
    release->release();
    EXPECT_EQ(errorCode(reply.get()), 0);
}

TEST_F(SignonScripts, CutAndRefusedRepliesFailTheExchange) {
    // Even a reply cut within its body gives the client no result, so post() leaves status at 0
    // instead of handing over the partial text.
    for (Script s : {Script::cutMidBody(40), Script::refused()}) {
        standin->script(Endpoint::Authenticate, s);
        EXPECT_EQ(authenticate(*standin, initialToken()).status, 0);
    }
    // Unlike a script, which one request uses up, this state holds until acceptConnections() is
    // called.
    standin->refuseConnections();
    EXPECT_EQ(authenticate(*standin, initialToken()).status, 0);
    standin->acceptConnections();
    EXPECT_EQ(errorCode(authenticate(*standin, initialToken())), 0);
}

TEST_F(SignonScripts, DrippedReplyArrivesWholeAsTheClockMoves) {
    // With auto-advance the scripted two-second waits pass on the platform clock instead of in
    // real time.
    platform::Clock::setAutoAdvance(true);
    const platform::Date before = platform::Clock::now();
    standin->script(Endpoint::Authenticate, Script::dripped(100, std::chrono::seconds(2)));
    Answer a = authenticate(*standin, initialToken());
    EXPECT_EQ(errorCode(a), 0);
    EXPECT_TRUE(a.response.contains("pt"));
    // One wait before every piece after the first.
    const double pieces = std::ceil(static_cast<double>(a.body.size()) / 100.0);
    // For example, a body of 950 bytes makes ceil(9.5) = 10 pieces, so 9 waits and at least 18
    // seconds on the clock. It is a lower bound, as other waits may move the clock too.
    EXPECT_GE(platform::Clock::now().secondsSince(before), 2.0 * (pieces - 1));
}

} // namespace
