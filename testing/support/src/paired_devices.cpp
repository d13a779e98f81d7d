// PairedDevices (see testing/paired_devices.h).
#include <testing/paired_devices.h>

#include <testing/launcher.h>

#include <foundation/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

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
    stopLauncher(wristLauncher_);
    stopLauncher(phoneLauncher_);
    clock_.reset();
    restore("DEVICE_CLOCK", previousClockPage_);
    // The roots end in reverse, the wrist's setting DEVICE_ROOT to the phone's, the phone's to
    // what it was before.
}

void PairedDevices::use(Device device) { ::setenv("DEVICE_ROOT", root(device).path().c_str(), 1); }

void PairedDevices::addService(Device device, const std::string &file, const platform::Value &config) {
    std::filesystem::path dir = root(device).hostPath("/etc/xpc/services");
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755); // the launcher refuses configurations others may change
    auto bytes = platform::plist::write(config, platform::plist::Format::XML);
    std::ofstream(dir / file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.ok() ? bytes->data() : nullptr),
               bytes.ok() ? static_cast<std::streamsize>(bytes->size()) : 0);
    ::chmod((dir / file).c_str(), 0644);
}

bool PairedDevices::startLauncher(Device device, std::string *why) {
    launcher(device) = testing_support::startLauncher(root(device).path(), why);
    return launcher(device) > 0;
}

std::string PairedDevices::launcherLog(Device device) const {
    return testing_support::launcherLog((device == Device::Phone ? phone_ : wrist_).path());
}

std::string PairedDevices::program(const std::string &name) { return buildProgram(name); }

} // namespace testing_support
