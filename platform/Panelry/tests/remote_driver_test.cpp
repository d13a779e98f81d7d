// Driving a real program process over its driver socket, and the request handling itself.
#include "panelry_fixture.h"

#include <Panelry/driven_program.h>
#include <Panelry/remote_driver.h>

#include <foundation/device_root.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Panelry;

namespace {

// The sample program with its driver socket, started and stopped by the test.
class SampleProgram : public testkit::DrivenProgram {
public:
    // The program learns where to open its socket from an environment entry of the form name=path.
    explicit SampleProgram(const std::string &socketDevicePath)
        : DrivenProgram({PANELRY_SAMPLE_APP},
                        {{std::string(kDriverSocketEnvironment) + "=" + socketDevicePath}}) {}
};

// A path as the program sees it on the device; the client turns it into a host path before
// connecting.
constexpr const char *kSocket = "/tmp/panelry-driver.sock";

// The sample program in a fresh device root, with a driver connected to its socket.
struct DrivenSample {
    // The member order matters: the root must exist before the program starts and the socket path
    // is resolved. Destruction runs in reverse, so the client goes first, then the program, then
    // the root.
    testing_support::TempDeviceRoot root;
    SampleProgram program{kSocket};
    platform::Result<std::unique_ptr<RemoteDriverClient>> client =
        RemoteDriverClient::connect(platform::device::hostPath(kSocket).valueOr(""));
};

} // namespace

TEST(PanelryRemoteDriving, TapTypeAlertDumpAndATimedOutWait) {
    DrivenSample sample;
    ASSERT_TRUE(sample.program.ready());
    // An assertion, because the next line dereferences the result and needs a connected client.
    ASSERT_TRUE(sample.client.ok()) << sample.client.error().description();
    RemoteDriverClient &driver = **sample.client;

    ASSERT_TRUE(driver.find("account").ok());
    EXPECT_FALSE(driver.find("missing").ok());
    ASSERT_TRUE(driver.type("account", "ad").ok());
    EXPECT_FALSE(driver.typeIntoTagged(99, "x").ok());
    // Typing appends: "ad" followed by "a" makes the name "ada" that the alert greets.
    ASSERT_TRUE(driver.typeIntoTagged(7, "a").ok()); // the same field, reached by its tag
    ASSERT_TRUE(driver.tap("Sign In").ok());
    auto shown = driver.dump();
    ASSERT_TRUE(shown.ok());
    EXPECT_NE(shown->find("alert \"Welcome ada\""), std::string::npos) << *shown;
    ASSERT_TRUE(driver.alertAction("OK").ok());
    EXPECT_TRUE(driver.waitForText("Signed in as ada", 5).ok());
    // The short limit keeps a wait that is bound to fail from slowing the test.
    auto late = driver.waitForText("Never shown", 0.05);
    ASSERT_FALSE(late.ok());
    EXPECT_NE(late.error().localizedDescription().find("timed out"), std::string::npos);
    EXPECT_TRUE(driver.waitForTextGone("Welcome ada", 5).ok()); // the alert has gone
    // The opposite wait fails while the text stays on screen, with wording of its own that tells
    // the two timeouts apart.
    auto stays = driver.waitForTextGone("Signed in as ada", 0.05);
    ASSERT_FALSE(stays.ok());
    EXPECT_NE(stays.error().localizedDescription().find("to go"), std::string::npos);
    EXPECT_FALSE(driver.tap("No Such Button").ok());
}

TEST(PanelryRemoteDriving, TouchAndFindByClassOverTheSocket) {
    DrivenSample sample;
    ASSERT_TRUE(sample.program.ready());
    auto &client = sample.client;
    ASSERT_TRUE(client.ok()) << client.error().description();
    auto field = (*client)->findClass("TextField");
    ASSERT_TRUE(field.ok()) << field.error().description();
    EXPECT_EQ(*field, Rect::make(20, 100, 300, 30));
    EXPECT_FALSE((*client)->findClass("NoSuchView").ok());
    EXPECT_TRUE((*client)->touch(TouchPhase::Began, {{5, 5}}, 0.5).ok());
    EXPECT_TRUE((*client)->touch(TouchPhase::Ended, {{5, 5}}).ok());
    // A touch needs at least one point; an empty list is answered with an error.
    EXPECT_FALSE((*client)->touch(TouchPhase::Began, {}).ok());
    // The sample has no scroll view to swipe.
    EXPECT_FALSE((*client)->scrollToPage(1).ok());
}

// Calls the handler directly, without a socket or the sample program. The requests include text
// that isn't JSON, an array in place of an object, an unknown operation, a title of the wrong type
// and a hugely negative timeout; each must come back as a reply rather than an exception.
TEST(PanelryRemoteDriving, MalformedRequestsGetAnErrorReply) {
    Driver driver;
    for (const char *bad :
         {"", "not json", "[1,2]", "{\"op\":\"format disk\"}", "{\"op\":\"tap\",\"title\":7}",
          "{\"op\":\"waitFor\",\"text\":\"x\",\"timeout\":-1e308}"}) {
        SCOPED_TRACE(bad);
        std::string answer = RemoteDriverServer::handle(bad, driver);
        EXPECT_NE(answer.find("\"ok\":false"), std::string::npos) << answer;
    }
}
