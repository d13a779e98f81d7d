// Loading a migration plug-in with dlopen; its entry must be there.
#include <migration/data_class_migrator.h>

#include <dlfcn.h>

namespace migration {

// Gives a distinct error code to each failure: 1 when the module does not load, 2 when the entry
// is missing, 3 when the entry returns null.
platform::Result<std::unique_ptr<LoadedMigrator>> loadMigrator(const std::string &modulePath) {
    void *handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        return platform::Error::make("migration", 1, why ? why : "cannot load " + modulePath);
    }
    // Owning the handle from here means the error returns below also close it.
    auto module = std::shared_ptr<void>(handle, [](void *h) { ::dlclose(h); });
    auto create = reinterpret_cast<DataClassMigratorCreateFunction>(::dlsym(handle, kDataClassMigratorEntry));
    if (!create)
        return platform::Error::make("migration", 2, modulePath + " has no " + kDataClassMigratorEntry);
    auto loaded = std::make_unique<LoadedMigrator>();
    // Handed over before create() runs, so the module is held alongside the migrator whose code it
    // contains.
    loaded->module = std::move(module);
    loaded->migrator.reset(create());
    if (!loaded->migrator)
        return platform::Error::make("migration", 3, modulePath + " made no migrator");
    return loaded;
}

} // namespace migration
