// TempDeviceRoot (see testing/temp_device_root.h).
#include <testing/temp_device_root.h>

#include <foundation/device_root.h>
#include <foundation/preferences.h>
#include <foundation/process.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// The home field of "mobile" must agree with the folder that the constructor makes.
constexpr const char *kPasswd = "root:*:0:0:System Administrator:/var/root:/bin/sh\n"
                                "mobile:*:501:501:Mobile User:/var/mobile:/bin/sh\n";

std::string makeRootFolder() {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp fills in the X's in place, so pattern becomes the
    // name of the new folder.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/device-root-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary device root");
    return pattern;
}

// Called at both ends after DEVICE_ROOT has changed, so cached preferences, a simulated
// synchronize failure or a set user name do not pass from one test to the next.
void resetProcessState() {
    platform::preferences::resetCache();
    platform::preferences::resetSynchronizeCount();
    platform::preferences::setSynchronizeFails(false);
    platform::process::setCurrentUserName(std::nullopt);
}

} // namespace

TempDeviceRoot::TempDeviceRoot() : root_(makeRootFolder()) {
    // Copied before setenv, which may invalidate the pointer from getenv. An unset variable leaves
    // previous_ empty, which the destructor tells apart from a variable set to an empty string.
    if (const char *previous = std::getenv("DEVICE_ROOT"))
        previous_ = previous;
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);
    resetProcessState();
    // prepareLayout is given no path, so DEVICE_ROOT has to name the new root before this call.
    if (!platform::device::prepareLayout().ok())
        throw std::runtime_error("cannot lay out the device root " + root_);
    writeFile("/etc/passwd", kPasswd);
    std::filesystem::create_directories(hostPath("/private/var/mobile"));
}

TempDeviceRoot::~TempDeviceRoot() {
    if (previous_)
        ::setenv("DEVICE_ROOT", previous_->c_str(), 1);
    else
        ::unsetenv("DEVICE_ROOT");
    resetProcessState();
    // A variable set to an empty string does not keep the root.
    const char *keep = std::getenv("KEEP_DEVICE_ROOT");
    if (keep && *keep) {
        std::fprintf(stderr, "device root kept at %s\n", root_.c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored); // removes links, never follows them
}

// Rewrites the three aliases as text: "/var/mobile" becomes "/private/var/mobile" under the root,
// while "/variable" stays as it is because no slash follows "/var". After one rewrite the path
// starts with "/private", so no later alias matches.
std::string TempDeviceRoot::hostPath(std::string_view devicePath) const {
    std::string path(devicePath);
    for (const char *alias : {"/var", "/tmp", "/etc"}) {
        std::string_view a(alias);
        if (path.rfind(a, 0) == 0 && (path.size() == a.size() || path[a.size()] == '/'))
            path = "/private" + path;
    }
    // A path without a leading slash gets one here, after the alias step: "tmp/x" ends up in
    // "/tmp/x" under the root, not in "/private/tmp/x".
    return root_ + (path.empty() || path.front() != '/' ? "/" : "") + path;
}

void TempDeviceRoot::writeFile(std::string_view devicePath, std::string_view contents) const {
    std::filesystem::path host(hostPath(devicePath));
    std::filesystem::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// A file that is missing or cannot be opened reads as an empty string.
std::string TempDeviceRoot::readFile(std::string_view devicePath) const {
    std::ifstream in(hostPath(devicePath), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace testing_support
