/*
 * Gives a process one scratch device root, exported as DEVICE_ROOT and removed when static objects
 * are destroyed at exit. The folder goes in shared memory if that is writable, else in the
 * system's temporary folder.
 */
#include <testing/fuzz_root.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace testing_support {
namespace {

std::filesystem::path scratchParent() {
    std::error_code ignored;
    if (std::filesystem::is_directory("/dev/shm", ignored) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

struct FuzzRoot {
    std::string path;
    explicit FuzzRoot(std::string_view name) {
        path = (scratchParent() / (std::string(name) + ".XXXXXX")).string();
        // mkdtemp replaces the X's in place, so path holds the real name afterwards.
        if (!::mkdtemp(path.data()))
            std::abort();
        ::setenv("DEVICE_ROOT", path.c_str(), 1);
    }
    ~FuzzRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

const std::string &fuzzDeviceRoot(std::string_view name) {
    // Built on the first call only: later calls get the same root, whatever name they pass.
    static FuzzRoot root(name);
    return root.path;
}

} // namespace testing_support
