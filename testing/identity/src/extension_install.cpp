// Installing the sign-in extension's launcher configuration.
#include <testing/identity/extension_install.h>

#include <testing/launcher.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace testing_identity {

// Turns a bundle's service description into a launcher configuration under the device root's
// /etc/xpc/services. The plist is read, its program entry is pointed at the build folder, and the
// result is written as XML. RootLauncher then starts a launcher on the same device root and stops
// it when destroyed. Install before constructing a RootLauncher if the launcher is to find the
// configuration at its start.
platform::Status installQuintary(const std::string &buildBin) {
    std::ifstream in(buildBin + "/Quintary.bundle/Service.plist", std::ios::binary);
    // A file that cannot be opened gives an empty text, so a missing bundle is left to the plist
    // parser.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PLATFORM_TRY_ASSIGN(platform::Value service,
                        platform::plist::readValue(platform::Data(text.begin(), text.end())));
    service.set("program", buildBin + "/Quintary");
    PLATFORM_TRY_ASSIGN(std::string folder, platform::device::hostPath("/etc/xpc/services"));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0755); // the launcher refuses configurations others may change
    PLATFORM_TRY_ASSIGN(platform::Data bytes, platform::plist::write(service, platform::plist::Format::XML));
    const std::string file = folder + "/Quintary.plist";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ::chmod(file.c_str(), 0644);
    (void)platform::files::createFolder("/var/run");
    return {};
}

RootLauncher::RootLauncher() { pid_ = testing_support::startLauncher(platform::device::root(), &why_); }

RootLauncher::~RootLauncher() { stop(); }

void RootLauncher::stop() { testing_support::stopLauncher(pid_); }

} // namespace testing_identity
