// The engine's log: one custom log "Diagnostics", summary lines at 6 and the header and body dumps
// at 7, each only when the log's maximum level lets it through.
#include "fixture.h"

namespace diagnostics_test {
namespace {

class LoggingTest : public ClientTest {};

TEST_F(LoggingTest, DumpsAppearOnlyAtLevelSeven) {
    VKRLoggingInit();
    VKRLoggingInit();
    EXPECT_EQ(VKRLog().name(), "Diagnostics");

    Diagnostics::testing::setLogLevel(kVKRLogInfo);
    client_.sessionForSerialNumbers({{"F2LPHONE0001", true}}, nullptr);
    EXPECT_TRUE(env_.log().contains("[Session] > Serial: "));
    EXPECT_FALSE(env_.log().contains("Request Headers: "));

    Diagnostics::testing::setLogLevel(kVKRLogDebug);
    client_.sessionForSerialNumbers({{"F2LPHONE0001", true}}, nullptr);
    EXPECT_TRUE(env_.log().contains("Request Headers: "));
    EXPECT_TRUE(env_.log().contains("Request body: [{"));
    EXPECT_TRUE(env_.log().contains("Response body: {\"response\":\"SessionSuccess\""));

    env_.log().clear();
    Diagnostics::testing::setLogLevel(0);
    client_.sessionForSerialNumbers({{"F2LPHONE0001", true}}, nullptr);
    EXPECT_FALSE(env_.log().contains("[Session]"));
}

} // namespace
} // namespace diagnostics_test
