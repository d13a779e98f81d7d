// Fuzz target: any JSON as the parameters of 3909, run on the simulated phone of testing/audio on
// a virtual clock, with short signals "a.wav" and "b.wav" and the likelihood table downloaded:
// the test finishes exactly once with an integer status, and the volume is back as it was.
#include <VKRAssetManager.h>
#include <VKRAudioSystemTest.h>
#include <VKRDevice.h>
#include <VKRResultsObject.h>

#include <audio/testing.h>
#include <audio/wave.h>
#include <hardware/audio_session.h>
#include <hardware/testing.h>

#include <foundation/files.h>
#include <foundation/json.h>
#include <testing/device_environment.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Stores bytes as an asset of device "D-1", the same ID the test's device is given below; with
// another ID here the two would no longer match. The folder is everything before the path's last
// slash and is created before the write. A failure in any step aborts, so a run never goes on
// without its files.
void put(const std::string &name, const std::string &bytes) {
    auto path = Diagnostics::VKRAssetManager::assetPath(name, "D-1");
    if (!path || !platform::files::createFolder(path->substr(0, path->rfind('/'))).ok() ||
        !platform::files::writeAtomically(*path, bytes).ok())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096)
        return 0;
    auto parameters = platform::json::read(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!parameters.ok())
        return 0;
    // Declared ahead of the device and the test, so on return these locals are destroyed first and
    // the environment last.
    testing_support::DeviceEnvironment env(testing_support::ClockMode::VirtualAuto);
    hardware::testkit::loadDeviceFile(std::string(AUDIO_FIXTURES) + "/phone.plist");
    std::vector<float> tone(4000);
    // Samples stay within -0.5 and 0.5, and one cycle takes about 21 samples (2π / 0.3); for i = 5
    // the value is 0.5 * sin(1.5), about 0.499.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(0.3 * double(i)));
    put("a.wav", audio::writeWave(tone, 16, false));
    put("b.wav", audio::writeWave(tone, 32, true));
    std::ifstream table(std::string(AUDIO_FIXTURES) + "/assets/likelihood.plist", std::ios::binary);
    put("likelihood.plist",
        std::string((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>()));
    // Read after the device file is loaded and before the test runs, as the final check compares
    // against it exactly.
    const auto before = hardware::VolumeController::shared().activeCategoryVolume();

    auto device = std::make_shared<Diagnostics::VKRDevice>(std::string("PHONE-1"));
    device->setDeviceID(std::string("D-1"));
    auto test = std::make_shared<Diagnostics::VKRAudioSystemTest>();
    std::atomic<int> finishes{0};
    // The parameters go in under a "parameters" key here, but setRecord below takes them bare.
    test->setUp(3909, device, platform::Value::dictionary({{"parameters", *parameters}}),
                [&finishes] { ++finishes; });
    test->setRecord(*parameters, platform::Value::dictionary(), platform::Value::dictionary(),
                    Diagnostics::VKRResultsObject::resultsWithSerialNumber(
                        std::string("PHONE-1"), platform::Value::dictionary(), platform::Value(3909)));
    test->main();
    const auto status = test->dovrelResults()->testStatus();
    // The callback must have run by the time main() returns: a count of 0 aborts just as 2 does.
    // The test of status comes before it is dereferenced.
    if (finishes != 1 || !status || !status->asInt64())
        std::abort();
    if (hardware::VolumeController::shared().activeCategoryVolume() != before)
        std::abort();
    return 0;
}
