// Fuzz target: the bytes as JSON command data, run as 2749 (first byte even) or 3907 (odd) on a
// small simulated device, on a virtual clock. Each run finishes exactly once with a status the test
// can write.
#include <VKRAccessoryPresenceCheck.h>
#include <VKRComponentPresenceTest.h>
#include <VKRDevice.h>

#include <hardware/simulator.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/json.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

void setUp() {
    static bool done = [] {
        std::string root = "/tmp/presence-fuzz-XXXXXX";
        if (!mkdtemp(root.data()))
            std::abort();
        setenv("DEVICE_ROOT", root.c_str(), 1);
        platform::Clock::useVirtual();
        platform::Clock::setAutoAdvance(true);
        platform::Queue::startMainLoopThread();
        // A device with a few answering parts; the rest is absent.
        auto device = platform::json::read(R"({
          "registry": {"entries": [{"class": "CorvaneMultitouchSPI", "properties": {"ResetCount": 2}},
                                   {"class": "CorvaneEmbeddedAudio", "properties": {"CodecUID": "Codec", "Ping": true}}]},
          "multitouch": {"present": true}, "wifi": {"devices": 1},
          "accessories": [{"modelNumber": "D1"}], "audio": {"outputs": ["Headphones"]}})");
        if (!device)
            std::abort();
        hardware::Simulator::shared().load(*device);
        return true;
    }();
    (void)done;
}

bool definedStatus(const platform::Value &status, bool presence) {
    static const std::set<int64_t> kPresence = {0,    -1,   -2,    -3,    -4,   -5,   2000, 2001,  2002, 2003,
                                                2010, 2020, -2020, -2021, 2030, 2040, 2041, -2040, 2050, 2060,
                                                2070, 2080, 2090,  2101,  2102, 2103, 2104, 2105,  2106, 2107,
                                                2108, 2109, 2110,  2111,  2120, 2121, 2122, 2123,  2124, 2125,
                                                2126, 2127, 2128,  2140,  2141, 2150, 2151, 2160,  2161};
    auto value = status.asInt64();
    if (!value)
        return false;
    return presence ? kPresence.count(*value) > 0 : (*value == 0 || *value == 1 || *value == -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setUp();
    if (size == 0)
        return 0;
    auto parsed = platform::json::read(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
    if (!parsed)
        return 0;
    bool presence = data[0] % 2 == 0;
    std::shared_ptr<Diagnostics::VKRRecordTest> test;
    if (presence)
        test = std::make_shared<Diagnostics::VKRComponentPresenceTest>();
    else
        test = std::make_shared<Diagnostics::VKRAccessoryPresenceCheck>();
    auto device = std::make_shared<Diagnostics::VKRDevice>(std::string("FUZZ-1"));
    std::atomic<int> finishes{0};
    test->setUp(presence ? 2749 : 3907, device, *parsed, [&] { ++finishes; });
    test->main();
    if (finishes != 1 || !test->isFinished())
        std::abort();
    auto status = test->dovrelResults()->testStatus();
    // A missing type leaves the record's status to what the test writes: always one.
    if (!status || !definedStatus(*status, presence))
        std::abort();
    return 0;
}
