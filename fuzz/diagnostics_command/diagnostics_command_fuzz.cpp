// Fuzz target: the first byte picks the phone's state, the rest is a statusResponse as JSON; the
// command goes through its guard and handler (tests start on the registry's stand-ins) on a virtual
// clock in auto mode, with a server nobody answers. Nothing may crash, and the state afterwards is
// one of the session's states.
#include <VKRCommandResponse.h>
#include <VKRCoordinator.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>
#include <VKRTestManager.h>

#include <DiagnosticsManagers/testing.h>

#include <testing/fuzz_root.h>
#include <testing/virtual_clock.h>

#include <dispatch/queue.h>
#include <foundation/json.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using platform::Value;
using namespace Diagnostics;

constexpr int kStates[] = {kVKRDeviceStateFailed,
                           kVKRDeviceStateArchived,
                           kVKRDeviceStateSessionStarted,
                           kVKRDeviceStateEnrolled,
                           kVKRDeviceStateIdle,
                           kVKRDeviceStateUIUpdated,
                           kVKRDeviceStateTestInProgress,
                           kVKRDeviceStateTestCompleted,
                           kVKRDeviceStateSendResultsInProgress,
                           kVKRDeviceStateSendResultsCompleted,
                           kVKRDeviceStatePaused,
                           kVKRDeviceStateReset,
                           kVKRDeviceStateUnenroll};

// Never taken down (see testing/fuzz_root.h).
struct Harness {
    std::unique_ptr<testing_support::VirtualClockScope> clock;

    Harness() {
        (void)testing_support::fuzzDeviceRoot("diagnostics_command_fuzz");
        clock = std::make_unique<testing_support::VirtualClockScope>(
            testing_support::VirtualClockScope::kDefaultStart, true);
        (void)Diagnostics::testing::useCustomServer("http://127.0.0.1:1/");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness &harness = *new Harness;
    (void)harness;
    if (size < 1)
        return 0;
    auto parsed = platform::json::read(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
    if (!parsed.ok() || !parsed->isDictionary())
        return 0;
    auto phone = std::make_shared<VKRDevice>(std::string("PHONE-FUZZ"));
    phone->setDeviceID(std::string("D-FUZZ"));
    phone->state = kStates[data[0] % std::size(kStates)];
    auto coordinator = std::make_shared<VKRCoordinator>(VKRDeviceList{phone});
    (void)coordinator->carryOutCommand(phone, std::make_shared<VKRCommandResponse>(*parsed));
    // A test still running on its queue finishes before the next input.
    if (auto test = phone->currentTest())
        test->cancel();
    platform::Queue::runUntilIdle();
    bool known = false;
    for (int state : kStates)
        known = known || phone->state == state;
    if (!known)
        std::abort();
    return 0;
}
