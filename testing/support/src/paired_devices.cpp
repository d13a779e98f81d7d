// PairedDevices (see testing/paired_devices.h).
#include <testing/paired_devices.h>

#include <cstdlib>

namespace testing_support {

namespace {

std::optional<std::string> environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char *name, const std::optional<std::string> &value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace

// The wrist's root is made second, so DEVICE_ROOT is the phone's again once the wrist's is gone.
PairedDevices::PairedDevices(platform::Date start)
    : previousClockPage_(environment("DEVICE_CLOCK")), phone_(), wrist_(),
      clockPage_(phone_.path() + "/.paired-clock") {
    use(Device::Phone);
    ::setenv("DEVICE_CLOCK", clockPage_.c_str(), 1);
    clock_.emplace(start);
}

PairedDevices::~PairedDevices() {
    wristLauncher_.stop();
    phoneLauncher_.stop();
    clock_.reset();
    restore("DEVICE_CLOCK", previousClockPage_);
    // The roots end in reverse, the wrist's setting DEVICE_ROOT to the phone's, the phone's to
    // what it was before.
}

void PairedDevices::use(Device device) { ::setenv("DEVICE_ROOT", root(device).path().c_str(), 1); }

void PairedDevices::addService(Device device, const std::string &file, const platform::Value &config) {
    launcher(device).addService(file, config);
}

bool PairedDevices::startLauncher(Device device, std::string *why) { return launcher(device).start(why); }

std::string PairedDevices::launcherLog(Device device) const { return launcher(device).log(); }

std::string PairedDevices::program(const std::string &name) { return Launcher::program(name); }

} // namespace testing_support
