// Finding, opening and initialising accessibility bundles.
#include <axrt/bundle_loader.h>

#include <axrt/message.h>

#include <foundation/device_root.h>
#include <foundation/error.h>
#include <foundation/log.h>
#include <foundation/path.h>
#include <foundation/process.h>

#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>

namespace axrt {

namespace {

// Turns a bundle name into a registered glue class. The name is checked and looked up in a list of
// folders, the info dictionary found there names the module to open, and the module's entry
// function registers its classes with the runtime. A bundle linked into the program skips the
// module step and passes its entry directly; both ways meet in finish, which runs the entry, looks
// up the glue class, records the bundle and, when asked, sends the initialize message. Failures
// come back as errors that carry the bundle name.
platform::Error loadError(std::string_view name, const std::string &why) {
    return platform::Error::make(platform::kGeneralErrorDomain, platform::kFileReadNoSuchFileError,
                                 "accessibility bundle " + std::string(name) + ": " + why);
}

// The name becomes part of a path, so a slash is refused, and a leading dot rules out "." and
// "..". The cast matters because isalnum is undefined for negative char values.
bool validName(std::string_view name) {
    if (name.empty() || name[0] == '.' || name.size() > 255)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

bool isDirectory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The order is the precedence, since locateAccessibilityBundle takes the first hit: the device
// folder, the environment's folders, then the "lib" beside the program's folder (/opt/x/bin/tool
// gives /opt/x/lib). Empty entries in the environment list are skipped, so "a::b" gives a and b.
std::vector<std::string> searchFolders() {
    std::vector<std::string> folders;
    if (auto device = platform::device::hostPath(kAccessibilityBundlesDevicePath); device.ok())
        folders.push_back(*device);
    if (const char *list = std::getenv(kBundlePathEnvironment)) {
        std::string_view rest(list);
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            std::string_view folder = rest.substr(0, colon);
            if (!folder.empty())
                folders.emplace_back(folder);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    std::string programFolder = platform::deletingLastPathComponent(platform::process::executablePath());
    folders.push_back(
        platform::appendingPathComponent(platform::deletingLastPathComponent(programFolder), "lib"));
    return folders;
}

std::string infoText(const platform::Bundle &bundle, std::string_view key) {
    auto v = bundle.objectForInfoDictionaryKey(key);
    return v && v->isText() ? *v->asText() : std::string();
}

platform::Result<LoadedBundle> finish(std::string_view name, const std::string &folder, void *handle,
                                      BundleEntry entry, Initialize initialize) {
    LoadedBundle loaded;
    loaded.name = std::string(name);
    loaded.handle = handle;
    loaded.bundle = platform::Bundle::atPath(folder);
    if (!loaded.bundle)
        return loadError(name, "its folder is gone");
    loaded.glueClass = infoText(*loaded.bundle, "NSPrincipalClass");
    if (loaded.glueClass.empty())
        return loadError(name, "its info dictionary names no glue class (NSPrincipalClass)");
    Runtime &runtime = Runtime::shared();
    // The entry must run before the glue class is looked up, because it is what registers that
    // class. It is guarded by a key per bundle name, while the steps after it run on each load.
    if (runtime.firstTime("bundle-load:" + loaded.name))
        entry(runtime);
    Class *glue = runtime.classNamed(loaded.glueClass);
    if (!glue)
        return loadError(name, "its glue class " + loaded.glueClass + " was not registered");
    runtime.recordBundle(loaded.glueClass, loaded.bundle);
    platform::log::toSystemLog(platform::log::Level::Info, "AXRuntime",
                               "loaded accessibility bundle " + loaded.name);
    if (initialize == Initialize::Now)
        initializeAccessibilityBundle(loaded);
    return loaded;
}

} // namespace

platform::Result<std::string> locateAccessibilityBundle(std::string_view name) {
    // Only the first 64 characters of a refused name go into the error, as its length is not
    // bounded here.
    if (!validName(name))
        return loadError(name.substr(0, 64), "not a bundle name");
    for (const auto &folder : searchFolders()) {
        std::string candidate = platform::appendingPathComponent(folder, std::string(name) + ".axbundle");
        if (isDirectory(candidate))
            return candidate;
    }
    return loadError(name, "not found");
}

void initializeAccessibilityBundle(const LoadedBundle &bundle) {
    static const Sel initialize = sel("accessibilityInitializeBundle");
    Value glue(Runtime::shared().classNamed(bundle.glueClass));
    // The receiver is the class itself, so this is a class method, and a glue class without it is
    // left alone.
    if (respondsToSelector(glue, initialize))
        send(glue, initialize);
}

platform::Result<LoadedBundle> loadAccessibilityBundle(std::string_view name, Initialize initialize) {
    PLATFORM_TRY_ASSIGN(std::string folder, locateAccessibilityBundle(name));
    auto bundle = platform::Bundle::atPath(folder);
    std::string executable = bundle ? infoText(*bundle, "CFBundleExecutable") : std::string();
    // The module name comes from the bundle's own dictionary and also ends up in a path, so it
    // passes the same check as the bundle name.
    if (executable.empty() || !validName(executable))
        return loadError(name, "its info dictionary names no module (CFBundleExecutable)");
    std::string module = platform::appendingPathComponent(folder, executable + ".so");
    // RTLD_NOW makes an unresolved function fail here with a reason instead of at its first call.
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so bundles can all export the
    // same entry name.
    void *handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        return loadError(name, std::string("its module does not open: ") + (why ? why : "unknown"));
    }
    auto entry = reinterpret_cast<BundleEntry>(::dlsym(handle, kBundleEntrySymbol));
    if (!entry)
        return loadError(name, std::string("its module has no ") + kBundleEntrySymbol);
    // The module stays open for the life of the process: its classes' methods live in it.
    return finish(name, folder, handle, entry, initialize);
}

platform::Result<LoadedBundle> loadLinkedAccessibilityBundle(std::string_view name, BundleEntry entry,
                                                             Initialize initialize) {
    PLATFORM_TRY_ASSIGN(std::string folder, locateAccessibilityBundle(name));
    return finish(name, folder, nullptr, entry, initialize);
}

void *bundleSymbol(const LoadedBundle &bundle, const char *symbol) {
    // A linked bundle has no handle and answers nullptr. Without the test, glibc would take the
    // null handle as RTLD_DEFAULT and search the whole program.
    return bundle.handle ? ::dlsym(bundle.handle, symbol) : nullptr;
}

} // namespace axrt
