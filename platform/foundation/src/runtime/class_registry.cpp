// The process's classes by name.
#include <foundation/class_registry.h>

#include <map>
#include <mutex>

namespace platform::classes {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Factory> classes;
};

Registry &registry() {
    static auto *shared = new Registry;
    return *shared;
}

} // namespace

bool registerClass(const std::string &family, const std::string &name, Factory factory) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.classes[{family, name}] = std::move(factory);
    return true;
}

std::shared_ptr<void> make(const std::string &family, const std::string &name) {
    Factory factory;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.classes.find({family, name});
        if (it == r.classes.end())
            return nullptr;
        factory = it->second;
    }
    // Outside the lock: a factory may register or make classes of its own.
    return factory();
}

} // namespace platform::classes
