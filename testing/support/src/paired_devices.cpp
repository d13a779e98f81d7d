// PairedDevices (see testing/paired_devices.h).
#include <testing/paired_devices.h>

#include <foundation/clock.h>
#include <foundation/plist.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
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

int PairedDevices::run(Device device, const std::string &name, const std::vector<std::string> &arguments,
                       std::string *output) {
    return launcher(device).run(name, arguments, output);
}

bool PairedDevices::pairForMessaging(std::string *why) {
    const std::pair<Device, platform::Value> facts[] = {
        {Device::Phone, platform::Value::dictionary({{"UniqueDeviceID", kPhoneIdentifier},
                                                     {"DeviceName", "Phone"},
                                                     {"ProductType", "Phone12,1"},
                                                     {"SerialNumber", "PHONESERIAL1"}})},
        {Device::Wrist, platform::Value::dictionary({{"UniqueDeviceID", kWristIdentifier},
                                                     {"DeviceName", "Wrist"},
                                                     {"ProductType", "Watch5,2"},
                                                     {"SerialNumber", "WRISTSERIAL1"},
                                                     {"BatteryIsCharging", true},
                                                     {"BatteryCurrentCapacity", 80}})}};
    for (const auto &[device, values] : facts) {
        const std::string path = "/System/Library/Tessivo/DeviceProperties.plist";
        if (std::filesystem::exists(root(device).hostPath(path)))
            continue;
        auto bytes = platform::plist::write(values, platform::plist::Format::XML);
        root(device).writeFile(path, bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string());
    }
    std::string output;
    if (run(Device::Phone, "farloctl", {"pair", phone_.path(), wrist_.path()}, &output) != 0) {
        if (why)
            *why = output;
        return false;
    }
    for (Device device : {Device::Phone, Device::Wrist})
        addService(device, "tellisd.plist",
                   platform::Value::dictionary({{"name", "tellisd"},
                                                {"program", program("tellisd")},
                                                {"services", platform::Value::array({"com.corvane.tellisd"})},
                                                {"runAtLoad", true}}));
    return true;
}

void PairedDevices::entitle(Device device, const platform::Value &entitlements) {
    const std::string table = root(device).hostPath("/etc/xpc/entitlements.plist");
    std::filesystem::create_directories(std::filesystem::path(table).parent_path());
    std::ifstream in(table, std::ios::binary);
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    platform::Value entries = platform::plist::readValue(bytes).valueOr(platform::Value::dictionary());
    if (!entries.isDictionary())
        entries = platform::Value::dictionary();
    entries.set(std::filesystem::read_symlink("/proc/self/exe").string(), entitlements);
    auto written = platform::plist::write(entries, platform::plist::Format::XML);
    std::ofstream(table, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(written.ok() ? written->data() : nullptr),
               written.ok() ? static_cast<std::streamsize>(written->size()) : 0);
    ::chmod(table.c_str(), 0644);
}

bool PairedDevices::startLinked(std::string *why) {
    if (!startLauncher(Device::Phone, why) || !startLauncher(Device::Wrist, why))
        return false;
    // "tellisctl devices" in the phone's root says "connected" once the wrist has dialed in.
    for (int round = 0; round < 600; ++round) {
        std::string devices;
        if (run(Device::Phone, "tellisctl", {"devices"}, &devices) == 0 &&
            devices.find(" connected") != std::string::npos)
            return true;
        platform::Clock::advance(platform::seconds(0.5));
    }
    if (why)
        *why = "the devices did not link: " + launcherLog(Device::Phone) + launcherLog(Device::Wrist);
    return false;
}

} // namespace testing_support
