// Installing the module and resetting the counts (see ubiquity/testing.h).
#include <ubiquity/testing.h>

#include <ubiquity/ubiquity.h>

#include <foundation/device_root.h>

#include <testing/seams.h>

#include <filesystem>

namespace ubiquity {
namespace detail {
// The definition is in ubiquity.cpp and no header declares it, so the name, namespace and
// parameters here must match it to link.
void resetCounts();
}

namespace testkit {

void reset() { detail::resetCounts(); }

bool registerSeams() { return testing_support::seams::registerReset("ubiquity", &reset); }

std::string builtModule() { return UBIQUITY_SYNC_MODULE_FILE; }

void installModule() {
    auto host = platform::device::hostPath(kUbiquitySyncModulePath);
    if (!host.ok())
        return;
    // copy_file does not create missing parent folders.
    std::filesystem::create_directories(std::filesystem::path(*host).parent_path());
    // Without this option copy_file would throw when the module is already installed.
    std::filesystem::copy_file(builtModule(), *host, std::filesystem::copy_options::overwrite_existing);
}

void removeModule() {
    auto host = platform::device::hostPath(kUbiquitySyncModulePath);
    // Removing a file that is not there is no error for remove, so a second call does nothing.
    if (host.ok())
        std::filesystem::remove(*host);
}

} // namespace testkit
} // namespace ubiquity
