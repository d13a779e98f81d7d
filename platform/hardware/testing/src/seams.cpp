// The simulator's reset for the test environment (see hardware/testing.h).
#include <hardware/audio_session.h>
#include <hardware/testing.h>

#include <foundation/plist.h>

#include <testing/seams.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace hardware::testkit {

void reset() {
    Simulator::shared().reset();
    AudioSession::shared().reset();
    VolumeController::shared().reset();
    // The registry is reloaded last, once the simulator has been put back.
    registry::reload();
}

bool registerSeams() { return testing_support::seams::registerReset("hardware", &reset); }

void loadDeviceFile(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    // The extra parentheses around the first argument keep this line from being parsed as a
    // function declaration.
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = platform::plist::readValue(bytes);
    // Throwing before load() leaves the simulator's current description in place when the file
    // does not parse.
    if (!value)
        throw std::runtime_error("not a device description: " + hostPath);
    Simulator::shared().load(std::move(value.value()));
}

} // namespace hardware::testkit
