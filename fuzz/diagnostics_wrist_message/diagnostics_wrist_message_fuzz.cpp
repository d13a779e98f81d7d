// Fuzz target: the first byte says what arrives (bit 0: a file, else a message; bit 1: from another
// sender; bit 2: stamped with this run's session), the rest is the message, or the file's metadata,
// as JSON. It goes to a wrist device under test over a pair of messaging engines in this process.
// Nothing may crash; a received file is either kept under the run's folder or removed, and no file
// lands outside it.
#include <VKRRemoteTellisDevice.h>

#include <Tellis/testing.h>

#include <testing/fuzz_root.h>
#include <testing/virtual_clock.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/json.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using platform::Value;
using namespace Diagnostics;

// Never taken down (see testing/fuzz_root.h).
struct Harness {
    std::unique_ptr<testing_support::VirtualClockScope> clock;
    std::unique_ptr<tellis::testing::Pair> pair;
    std::shared_ptr<VKRRemoteTellisDevice> device;
    std::string pairedFromID;

    Harness() {
        (void)testing_support::fuzzDeviceRoot("diagnostics_wrist_message_fuzz");
        clock = std::make_unique<testing_support::VirtualClockScope>(
            testing_support::VirtualClockScope::kDefaultStart, true);
        pair = std::make_unique<tellis::testing::Pair>();
        auto service = pair->service(tellis::testing::Pair::Side::Phone, kVKRTellisServiceName);
        for (const auto &paired : service->devices())
            if (paired.isDefaultPairedDevice)
                pairedFromID = paired.fromID;
        device = VKRRemoteTellisDevice::make(std::string("WRIST-FUZZ"), std::string("Watch5,2"), service);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness &harness = *new Harness;
    if (size < 1)
        return 0;
    auto parsed = platform::json::read(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
    if (!parsed.ok())
        return 0;
    Value body = std::move(parsed).value();
    if ((data[0] & 4) && body.isDictionary())
        body.set(kVKRTellisSessionKey, harness.device->tellisSessionID());
    const std::string from = (data[0] & 2) ? std::string("device:SOMEONE-ELSE") : harness.pairedFromID;
    const tellis::TellisMessageContext context{"FUZZ-1", "", false};
    if (data[0] & 1) {
        const std::string path = "/tmp/wrist-fuzz-incoming.bin";
        (void)platform::files::writeAtomically(path, platform::Data(8, 'f'));
        harness.device->incomingResource(path, body, from, context);
        // Nobody asked for it: the relay keeps no file.
        if (platform::files::exists(path))
            std::abort();
    } else {
        harness.device->incomingMessage(body, from, context);
    }
    return 0;
}
