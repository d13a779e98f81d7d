// The extension host's start-up routine for an extension program: the program's main hands it its
// arguments and returns what it returns.
//
// It reads the program's info dictionary (the "Info.plist" of its main bundle: "CFBundleIdentifier",
// and "NSExtension" → "NSExtensionPrincipalClass"), makes the one instance of the principal class
// through the by-name registry, checks in with the launcher and serves the instance under the
// identifier until the launcher ends the program (or its idle exit does).
//
// Invariants: a program whose info dictionary lacks either name, names a class nobody registered,
// whose class makes no instance, or that cannot take its service, ends with status 1 and a line on
// standard error, having served nothing.
#pragma once

#include <Sondex/provider.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char *kModulorExtensionKey = "NSExtension";
inline constexpr const char *kModulorPrincipalClassKey = "NSExtensionPrincipalClass";

// Makes the principal instance (its init), or nothing when init gives nothing.
using ModulorPrincipalFactory = std::function<std::shared_ptr<SDQExtensionProvider>()>;

// Registers a class by name (a later registration of the name replaces it); true, for static
// registration.
bool ModulorRegisterPrincipalClass(const std::string &name, ModulorPrincipalFactory factory);
// The instance of a registered class, or nothing (no such class, or its init gave nothing).
std::shared_ptr<SDQExtensionProvider> ModulorMakePrincipal(const std::string &name);

// The extension's identifier and principal class from an info dictionary, or none.
struct ModulorExtensionInfo {
    std::string identifier;
    std::string principalClass;
};
std::optional<ModulorExtensionInfo> ModulorReadExtensionInfo(const platform::Value &infoDictionary);

int ModulorExtensionMain(int argc, char **argv);

// Registers `Class` under its own name, made by `Class::make()`.
#define MODULOR_PRINCIPAL_CLASS(Class)                                                                       \
    static const bool kModulorRegistered_##Class =                                                           \
        ModulorRegisterPrincipalClass(#Class, [] { return Class::make(); })
