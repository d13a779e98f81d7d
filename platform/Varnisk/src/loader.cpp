#include <Varnisk/varnisk.h>

#include <FaultledgerSupport/support_library.h>

#include <dlfcn.h>
#include <mutex>

namespace varnisk {

StreamFunctions loadStreamFunctions(const std::string &devicePath, std::string *why) {
    // The checked loading of the platform's private modules: the device's own regular file only.
    void *handle = FLSOpenSupportLibrary(devicePath, why);
    if (!handle)
        return {};
    StreamFunctions f;
    f.protect = reinterpret_cast<SecProtectStreamFunction>(::dlsym(handle, "SecProtectStream"));
    f.expose = reinterpret_cast<SecExposeStreamFunction>(::dlsym(handle, "SecExposeStream"));
    // The module stays loaded for the life of the process: its functions are kept.
    return f;
}

const StreamFunctions &sharedStreamFunctions() {
    static const StreamFunctions functions = loadStreamFunctions(kVarniskModulePath);
    return functions;
}

} // namespace varnisk
