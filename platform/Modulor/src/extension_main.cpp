// The start-up routine and the registry of principal classes.
#include <Modulor/extension_main.h>

#include <Sondex/extension_server.h>

#include <dispatch/run_loop.h>
#include <foundation/bundle.h>
#include <foundation/log.h>
#include <xpc/service.h>

#include <map>
#include <mutex>

namespace {

// Keeps a process-wide table of factories by class name and runs an extension program from it. The
// main routine reads the two names from the info dictionary, checks in, makes the principal
// instance, starts its server and then stays in the main run loop. Failures before the loop go
// through one helper that prints a line and gives status 1.
std::mutex &registryMutex() {
    static auto *mutex = new std::mutex;
    return *mutex;
}

// Made on first use, so static registrations in other source files work in whatever order they
// initialise. It is never deleted, so it also outlasts static destruction. Hold registryMutex
// while using the returned map.
std::map<std::string, ModulorPrincipalFactory> &registry() {
    static auto *classes = new std::map<std::string, ModulorPrincipalFactory>;
    return *classes;
}

int fail(const std::string &text) {
    platform::log::toStderr("Modulor: " + text + "\n");
    return 1;
}

} // namespace

bool ModulorRegisterPrincipalClass(const std::string &name, ModulorPrincipalFactory factory) {
    std::lock_guard lock(registryMutex());
    registry()[name] = std::move(factory);
    return true;
}

std::shared_ptr<SDQExtensionProvider> ModulorMakePrincipal(const std::string &name) {
    ModulorPrincipalFactory factory;
    {
        std::lock_guard lock(registryMutex());
        auto it = registry().find(name);
        if (it == registry().end())
            return nullptr;
        // Copied out so the factory runs without the lock. A factory that registers or makes
        // another class would otherwise lock the same non-recursive mutex again.
        factory = it->second;
    }
    // Calling an empty std::function would throw, so a name registered with no factory gives no
    // instance instead.
    return factory ? factory() : nullptr;
}

std::optional<ModulorExtensionInfo> ModulorReadExtensionInfo(const platform::Value &infoDictionary) {
    const std::string *identifier = infoDictionary["CFBundleIdentifier"].asText();
    const std::string *principal = infoDictionary[kModulorExtensionKey][kModulorPrincipalClassKey].asText();
    if (!identifier || identifier->empty() || !principal || principal->empty())
        return std::nullopt;
    return ModulorExtensionInfo{*identifier, *principal};
}

int ModulorExtensionMain(int, char **) {
    auto bundle = platform::Bundle::main();
    auto info = ModulorReadExtensionInfo(bundle->infoDictionary());
    if (!info)
        return fail("no CFBundleIdentifier and NSExtensionPrincipalClass in " + bundle->path() +
                    "/Info.plist");
    platform::xpc::Service::checkIn();
    auto provider = ModulorMakePrincipal(info->principalClass);
    if (!provider)
        return fail("no instance of the principal class " + info->principalClass);
    auto server = SDQExtensionServer::start(info->identifier, provider);
    if (!server.ok())
        return fail("cannot serve " + info->identifier + ": " + server.error().localizedDescription());
    // The server's result is a local of this function, so it stays alive for as long as the loop
    // runs.
    platform::RunLoop::main().run();
    return 0;
}
