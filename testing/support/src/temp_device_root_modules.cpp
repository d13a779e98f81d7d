// Modules of this build installed into a device root where the platform loads them from.
#include <testing/launcher.h>
#include <testing/temp_device_root.h>

#include <filesystem>
#include <system_error>

namespace testing_support {

bool TempDeviceRoot::installModule(std::string_view module, std::string_view devicePath) const {
    namespace fs = std::filesystem;
    const fs::path built = fs::path(buildProgram(std::string(module))).parent_path().parent_path() / "lib" /
                           (std::string(module) + ".so");
    const fs::path target = hostPath(devicePath);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!fs::is_regular_file(built, ec) ||
        !fs::copy_file(built, target, fs::copy_options::overwrite_existing, ec))
        return false;
    fs::permissions(target, fs::perms(0644), ec);
    return !ec;
}

} // namespace testing_support
