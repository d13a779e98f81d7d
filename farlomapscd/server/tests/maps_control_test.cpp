// The maps application driven from the wrist: preview outcomes by code, the shared process
// assertion of start and clear across maps-app connections, stop and the safety alert.
#include "fixture.h"

#include <Skorvath/map_item.h>

namespace flc_test {
namespace {

// The phone's maps application, scripted: its centre's answers, its launch, its assertions.
struct ScriptedMaps {
    // Guards the script fields and both records: the closures below lock it on each call, and
    // tests lock it to change an answer or read a request. It is not recursive, so a test must
    // release it before it calls taken() or sends the server something that runs these closures.
    std::mutex mutex;
    bool serverExists = true;
    int launchResult = 0;
    bool grant = true;
    // An empty optional stands for a centre that gives no answer at all, which the tests expect to
    // be reported like a refusal.
    std::optional<platform::Value> prepareAnswer = platform::Value::dictionary({{"navigationState", 0}});
    std::vector<std::string> log; // "launch", "take", "end", "<message name> <url>"
    std::vector<platform::Value> requests;
    platform::QueueRef queue = platform::Queue::serial("scripted.maps.assertions");

    // The closures capture this object's address, so it has to stay in place for as long as the
    // server may call them.
    flc::MapsApplication application() {
        flc::MapsApplication maps;
        maps.centreServerExists = [this] {
            std::lock_guard lock(mutex);
            return serverExists;
        };
        maps.send = [this](const std::string &name, const platform::Value &info) {
            std::lock_guard lock(mutex);
            // A message without a URL still gets the separating space, which is why the safety
            // alert appears in the log as "dismissNavigationSafetyAlert " with a trailing blank.
            log.push_back(name + " " + info["navigationURL"].textOr());
            requests.push_back(info);
            // The scripted answer is for prepareNavigating alone; other messages get an empty
            // dictionary, so a scripted refusal cannot leak into them.
            return name == "prepareNavigating" ? prepareAnswer : std::optional(platform::Value::dictionary());
        };
        maps.launchInBackground = [this] {
            std::lock_guard lock(mutex);
            log.push_back("launch");
            return launchResult;
        };
        maps.launchErrorText = [](int error) { return "launch error " + std::to_string(error); };
        maps.takeAssertion = [this](std::function<void(bool)> handler) -> std::function<void()> {
            // The grant is copied under the lock and handed over later without it. The handler may
            // therefore call send or the end function, which both lock the mutex, and a test that
            // changes grant afterwards does not alter an assertion already taken.
            bool granted;
            {
                std::lock_guard lock(mutex);
                log.push_back("take");
                granted = grant;
            }
            queue->async([handler, granted] { handler(granted); });
            // Calling the returned function is what logs "end". It does so for a refused assertion
            // too, so the log shows whether the server ended it, not whether it was granted.
            return [this] {
                std::lock_guard lock(mutex);
                log.push_back("end");
            };
        };
        return maps;
    }
    // Empties the log as it returns it, so each check sees just what happened since the previous
    // one. The requests are kept, and tests read the latest with back().
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(log, {});
    }
};

// A maps-app connection whose completions the test gives.
struct Peer : flc::FLMapsAppPeer {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::function<void()>> completions;
    void startDirectionsToPreviewRoute(std::function<void()> done) override {
        keep("start", std::move(done));
    }
    void clearPreviewRoute(std::function<void()> done) override { keep("clear", std::move(done)); }
    void stopDirections() override { keep("stop", nullptr); }
    void updateDroppedPin(const platform::Value &) override { keep("pin", nullptr); }
    void updateHistoryItem(const platform::Value &) override { keep("history", nullptr); }
    // Calls without a completion pass nullptr and leave no entry, so completions holds the
    // unfinished starts and clears in the order they came. After a start and then a clear, the
    // first complete() finishes the start and the second the clear.
    void keep(const std::string &call, std::function<void()> done) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        if (done)
            completions.push_back(std::move(done));
    }
    // Finishes the oldest outstanding call; there must be one, since front() needs a non-empty
    // vector. The completion runs after the lock is released because it may lead the server to
    // call this peer again, and keep() takes the same mutex.
    void complete() {
        std::function<void()> done;
        {
            std::lock_guard lock(mutex);
            done = completions.front();
            completions.erase(completions.begin());
        }
        done();
    }
};

fl::FLArgument bytesArgument(int32_t tag, const platform::Data &bytes) {
    fl::FLArgument argument;
    argument.setTag(tag);
    argument.setDataValue(fl::Bytes(bytes.begin(), bytes.end()));
    return argument;
}

// Latitude is the part a test varies; longitude stays 13, so place(48) shows up in a URL as
// 48.000000,13.000000.
platform::Data place(double latitude, bool placeholder = false) {
    SKVMapItemStorage item;
    item.latitude = latitude;
    item.longitude = 13;
    item.placeholder = placeholder;
    return item.data();
}

class MapsControlTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The script has to be in the options before startServer(), which starts the server with
        // them.
        options_.maps = maps_.application();
        startServer();
    }
    Answer preview(std::vector<fl::FLArgument> arguments) { return ask(message(fl::PREVIEW_NAV, arguments)); }
    // With no transport the argument is left out altogether, which is a different request from one
    // carrying 0.
    Answer previewTo(double latitude, std::optional<uint64_t> transport = std::nullopt) {
        std::vector<fl::FLArgument> arguments{bytesArgument(fl::DIRECTIONS_DESTINATION, place(latitude))};
        if (transport) {
            fl::FLArgument type;
            type.setTag(fl::DIRECTIONS_TRANSPORT_TYPE);
            type.setIntValue(*transport);
            arguments.push_back(type);
        }
        return preview(arguments);
    }
    // Gives nothing both for a success reply and for no reply, so a test that expects success has
    // to check separately that an answer came.
    static std::optional<int64_t> codeOf(const Answer &answer) {
        if (!answer.reply)
            return std::nullopt;
        auto error = replyError(*answer.reply);
        return error ? std::optional(error->code()) : std::nullopt;
    }

    ScriptedMaps maps_;
};

TEST_F(MapsControlTest, EveryPreviewOutcomeGivesItsReply) {
    using platform::Value;
    // State 3 appears twice on purpose: with a safetyWarning of 2 it succeeds and passes the 2 on,
    // without one it is a refusal. An error the maps application names itself keeps its own code,
    // here 77, instead of becoming a refusal.
    const struct {
        const char *name;
        std::optional<Value> answer;
        bool grant;
        std::optional<int64_t> code; // none: the success marker
        std::optional<uint64_t> warning;
    } cases[] = {
        {"prepared", Value::dictionary({{"navigationState", 0}}), true, std::nullopt, std::nullopt},
        {"warned",
         Value::dictionary({{"navigationState", 3}, {"userInfo", Value::dictionary({{"safetyWarning", 2}})}}),
         true, std::nullopt, 2},
        {"refused", Value::dictionary({{"navigationState", 3}}), true, flc::kNavigationRefused, std::nullopt},
        {"silent", std::nullopt, true, flc::kNavigationRefused, std::nullopt},
        {"its own error",
         Value::dictionary(
             {{"navigationState", 1},
              {"userInfo",
               Value::dictionary({{"error", Value::dictionary({{"domain", "MapsError"}, {"code", 77}})}})}}),
         true, 77, std::nullopt},
        {"not granted", Value::dictionary({{"navigationState", 0}}), false, flc::kAssertionNotGranted,
         std::nullopt},
    };
    for (const auto &c : cases) {
        {
            // The lock is dropped before the preview is sent, as answering it runs closures that
            // need it.
            std::lock_guard lock(maps_.mutex);
            maps_.prepareAnswer = c.answer;
            maps_.grant = c.grant;
        }
        Answer answer = previewTo(52);
        ASSERT_TRUE(answer.reply) << c.name;
        EXPECT_EQ(codeOf(answer), c.code) << c.name;
        if (!c.code) {
            // A success is the DATA marker alone, or the marker followed by the warning type,
            // hence one or two arguments.
            ASSERT_EQ(answer.reply->arguments().size(), c.warning ? 2u : 1u) << c.name;
            EXPECT_EQ(answer.reply->arguments()[0].tag(), fl::DATA);
            const fl::FLArgument *warning = answer.reply->argumentForTag(fl::DIRECTIONS_SAFETY_WARNING_TYPE);
            EXPECT_EQ(warning ? std::optional(warning->intValue()) : std::nullopt, c.warning) << c.name;
        }
        // Every outcome ends the assertion it took.
        auto log = maps_.taken();
        EXPECT_EQ(log.front(), "take") << c.name;
        EXPECT_EQ(log.back(), "end") << c.name;
    }
    // The request names the wrist as where it comes from.
    std::lock_guard lock(maps_.mutex);
    EXPECT_EQ(maps_.requests.back()["originIsActiveCuffet"], platform::Value(true));
}

TEST_F(MapsControlTest, UnusableRequestsAndAFailedLaunchAreAnsweredWithoutAnAssertion) {
    // No destination, a destination that is no map item record, and a placeholder item are all
    // unusable. The log is not read between these three and the failed launch, so the single
    // "launch" expected below also proves that they neither launched nor took anything.
    EXPECT_EQ(codeOf(preview({})), flc::kUnusableRequest);
    EXPECT_EQ(codeOf(preview({bytesArgument(fl::DIRECTIONS_DESTINATION, platform::Data{'x'})})),
              flc::kUnusableRequest);
    EXPECT_EQ(codeOf(preview({bytesArgument(fl::DIRECTIONS_DESTINATION, place(1, true))})),
              flc::kUnusableRequest);
    {
        std::lock_guard lock(maps_.mutex);
        maps_.serverExists = false;
        maps_.launchResult = 2;
    }
    Answer failed = previewTo(52);
    EXPECT_EQ(codeOf(failed), flc::kLaunchFailed);
    EXPECT_EQ(replyError(*failed.reply)->failureReason(), "launch error 2");
    EXPECT_EQ(maps_.taken(), (std::vector<std::string>{"launch"}));
    {
        std::lock_guard lock(maps_.mutex);
        maps_.launchResult = 0;
    }
    // The centre is still reported as absent, so this preview launches the application again; with
    // the launch now succeeding, "launch" comes ahead of the assertion in the log.
    EXPECT_EQ(codeOf(previewTo(52)), std::nullopt);
    EXPECT_EQ(maps_.taken().front(), "launch");
}

TEST_F(MapsControlTest, TheTransportTypeChoosesWalkingOnlyForTwoAndTheSourceDefaultsToHere) {
    const struct {
        std::optional<uint64_t> transport;
        const char *flag;
    } cases[] = {{2, "dirflg=w"}, {0, "dirflg=d"}, {1, "dirflg=d"}, {std::nullopt, "dirflg=d"}};
    for (const auto &c : cases) {
        ASSERT_TRUE(previewTo(52, c.transport).reply);
        std::lock_guard lock(maps_.mutex);
        const std::string url = maps_.requests.back()["navigationURL"].textOr();
        EXPECT_NE(url.find(c.flag), std::string::npos) << url;
        EXPECT_NE(url.find("saddr=Current%20Location"), std::string::npos) << url;
    }
    // A source replaces "Current Location" with its own coordinates, written with six decimals.
    ASSERT_TRUE(preview({bytesArgument(fl::DIRECTIONS_DESTINATION, place(52)),
                         bytesArgument(fl::DIRECTIONS_SOURCE, place(48))})
                    .reply);
    std::lock_guard lock(maps_.mutex);
    EXPECT_NE(maps_.requests.back()["navigationURL"].textOr().find("saddr=48.000000,13.000000"),
              std::string::npos);
}

TEST_F(MapsControlTest, StartEndsItsAssertionAfterTheLastConnectionUnlessANewerRequestTookOver) {
    auto first = std::make_shared<Peer>(), second = std::make_shared<Peer>();
    server_->addMapsAppPeer(first);
    server_->addMapsAppPeer(second);
    // Two connections share one assertion: "take" is logged once, the first completion logs
    // nothing, and the second logs "end".
    ask(message(fl::START_NAV));
    EXPECT_EQ(first->calls, (std::vector<std::string>{"start"}));
    EXPECT_EQ(maps_.taken(), (std::vector<std::string>{"take"}));
    first->complete();
    EXPECT_TRUE(maps_.taken().empty());
    second->complete();
    EXPECT_EQ(maps_.taken(), (std::vector<std::string>{"end"}));
    // A clear granted in between: the start's remaining completion changes nothing.
    ask(message(fl::START_NAV));
    first->complete();
    // The start still waits for the second connection here. The order "take", "end", "take" shows
    // that its assertion is ended before the clear takes a new one.
    ask(message(fl::CLEAR_NAV_PREVIEW));
    EXPECT_EQ(maps_.taken(), (std::vector<std::string>{"take", "end", "take"}));
    second->complete(); // the start's
    EXPECT_TRUE(maps_.taken().empty());
    // Both connections must finish the clear before its assertion ends, and the late completion of
    // the start above did not count towards that.
    first->complete();
    second->complete();
    EXPECT_EQ(maps_.taken(), (std::vector<std::string>{"end"}));
    // Stop takes no assertion; a connection that went hears nothing more.
    server_->removeMapsAppPeer(second.get());
    ask(message(fl::STOP_NAV));
    EXPECT_EQ(first->calls.back(), "stop");
    EXPECT_EQ(second->calls.back(), "clear");
    EXPECT_TRUE(maps_.taken().empty());
}

TEST_F(MapsControlTest, TheSafetyAlertIsDismissedOnlyThroughARunningCentreUnderAGrantedAssertion) {
    ask(message(fl::DISMISS_NAV_SAFETY_ALERT));
    EXPECT_EQ(maps_.taken(), (std::vector<std::string>{"take", "dismissNavigationSafetyAlert ", "end"}));
    {
        std::lock_guard lock(maps_.mutex);
        maps_.grant = false;
    }
    // Without the grant neither the message nor an "end" follows the "take".
    ask(message(fl::DISMISS_NAV_SAFETY_ALERT));
    EXPECT_EQ(maps_.taken(), (std::vector<std::string>{"take"}));
    {
        std::lock_guard lock(maps_.mutex);
        maps_.serverExists = false;
    }
    // With no centre running the request stops before the assertion, and unlike a preview it does
    // not launch the application.
    ask(message(fl::DISMISS_NAV_SAFETY_ALERT));
    EXPECT_TRUE(maps_.taken().empty());
}

} // namespace
} // namespace flc_test
