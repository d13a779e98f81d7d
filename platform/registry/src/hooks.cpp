// The read, write and method hooks, in the order added.
#include "testing_hooks.h"
#include "tree.h"

namespace registry {

namespace detail {
namespace {

// Keeps the registered hooks and runs them for a property read, a property write or a method call.
// Hooks are added and removed under one mutex, by an id. A run copies its list under the mutex and
// calls the hooks after unlocking, so a hook may itself add or remove hooks. Atomic counts let a
// read skip the mutex when there are no read hooks. The testing seams that make chosen property
// reads fail are kept apart, with a lock of their own.
struct Hooks {
    std::mutex mutex;
    std::atomic<size_t> count{0};
    std::atomic<size_t> readCount{0};     // read hooks alone: every property read looks at it
    std::atomic<size_t> unscopedReads{0}; // read hooks that may answer for any entry
    std::vector<std::pair<uint64_t, std::string>> readScopes; // the class of each scoped read hook
    uint64_t nextID = 1;
    std::vector<std::pair<uint64_t, ReadHook>> reads;
    std::vector<std::pair<uint64_t, WriteHook>> writes;
    std::vector<std::pair<uint64_t, MethodHook>> methods;
};

Hooks &hooks() {
    static Hooks *h = new Hooks;
    return *h;
}

// Because callers run the copy unlocked, a hook that is removed meanwhile can still be called by a
// run already under way.
template <typename H> std::vector<H> snapshot(const std::vector<std::pair<uint64_t, H>> &list) {
    std::vector<H> out;
    out.reserve(list.size());
    for (const auto &[id, hook] : list)
        out.push_back(hook);
    return out;
}

// The member pointer picks one of the three lists, while the ids come from one counter, so
// removeHook() needs no hint of the kind. The read counts are not touched here; addReadHook() has
// to raise them itself.
template <typename H> uint64_t add(std::vector<std::pair<uint64_t, H>> Hooks::*list, H hook) {
    Hooks &h = hooks();
    std::lock_guard lock(h.mutex);
    uint64_t id = h.nextID++;
    (h.*list).emplace_back(id, std::move(hook));
    ++h.count;
    return id;
}

template <typename H> bool erase(std::vector<std::pair<uint64_t, H>> &list, uint64_t id) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == id) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

// The first hook that returns a value or sets missing ends the run. A plain nullopt with missing
// still false tells the caller to go on to the entry's own properties.
std::optional<platform::Value> runReadHooks(const EntryInfo &info, std::string_view key, bool &missing) {
    Hooks &h = hooks();
    if (h.readCount.load(std::memory_order_relaxed) == 0)
        return std::nullopt;
    std::vector<ReadHook> list;
    {
        std::lock_guard lock(h.mutex);
        list = snapshot(h.reads);
    }
    for (const ReadHook &hook : list) {
        if (auto value = hook(info, key, missing))
            return value;
        if (missing)
            return std::nullopt;
    }
    return std::nullopt;
}

// Success does not stop the run: each later hook gets the same stored dictionary, with whatever
// earlier hooks changed in it. Only a failure ends it early, so the caller sees either a failure
// or nullopt.
std::optional<KernReturn> runWriteHooks(const EntryInfo &info, const platform::Value::Dictionary &set,
                                        platform::Value::Dictionary &stored) {
    Hooks &h = hooks();
    std::vector<WriteHook> list;
    {
        std::lock_guard lock(h.mutex);
        list = snapshot(h.writes);
    }
    for (const WriteHook &hook : list) {
        if (auto answer = hook(info, set, stored); answer && *answer != kSuccess)
            return answer;
    }
    return std::nullopt;
}

// Here the first answer of any kind ends the run, success included, unlike with the write hooks.
std::optional<KernReturn> runMethodHooks(const EntryInfo &info, uint32_t selector,
                                         const std::vector<uint64_t> &inputs,
                                         std::vector<uint64_t> &outputs) {
    Hooks &h = hooks();
    std::vector<MethodHook> list;
    {
        std::lock_guard lock(h.mutex);
        list = snapshot(h.methods);
    }
    for (const MethodHook &hook : list) {
        if (auto answer = hook(info, selector, inputs, outputs))
            return answer;
    }
    return std::nullopt;
}

std::vector<std::string> scopedReadClasses() {
    Hooks &h = hooks();
    std::vector<std::string> classes;
    // Equal counts mean that no read hook is scoped, so the mutex can be skipped. With three read
    // hooks, two of them unscoped, one class is listed; a class with two hooks appears twice.
    if (h.readCount.load(std::memory_order_relaxed) == h.unscopedReads.load(std::memory_order_relaxed))
        return classes;
    std::lock_guard lock(h.mutex);
    for (const auto &[id, cls] : h.readScopes)
        classes.push_back(cls);
    return classes;
}

TestingHooks &testingHooks() {
    static TestingHooks *t = new TestingHooks;
    return *t;
}

bool propertyReadFails(const Entry &entry, std::string_view key) {
    TestingHooks &t = testingHooks();
    if (!t.any.load(std::memory_order_relaxed))
        return false;
    std::lock_guard lock(t.mutex);
    std::string k(key);
    // An empty class name in the set stands for any class, so {"", key} makes that key fail on
    // every entry.
    return t.failedProperties.count({"", k}) || t.failedProperties.count({entry.className, k});
}

bool propertiesReadFails(const Entry &entry) {
    TestingHooks &t = testingHooks();
    if (!t.any.load(std::memory_order_relaxed))
        return false;
    std::lock_guard lock(t.mutex);
    return t.failedPropertySets.count("") || t.failedPropertySets.count(entry.className);
}

} // namespace detail

// Hooks scoped to a class do not count here; scopedReadClasses() reports those.
bool hasReadHooks() { return detail::hooks().unscopedReads.load() > 0; }

uint64_t addReadHook(ReadHook hook) {
    // The counts rise before the hook is listed. A reader in between just finds nothing new,
    // whereas the other order could let a listed hook be skipped.
    ++detail::hooks().readCount;
    ++detail::hooks().unscopedReads;
    return detail::add(&detail::Hooks::reads, std::move(hook));
}

uint64_t addReadHook(ReadHook hook, std::string className) {
    detail::Hooks &h = detail::hooks();
    // The wrapper takes its own copy of the class, since className is moved into readScopes below.
    // For another class it returns without touching missing, so the next hook gets its turn.
    ReadHook scoped = [cls = className,
                       hook = std::move(hook)](const EntryInfo &info, std::string_view key,
                                               bool &missing) -> std::optional<platform::Value> {
        if (info.className != cls)
            return std::nullopt;
        return hook(info, key, missing);
    };
    // The hook and its scope go in under one lock, so removeHook() cannot meet one without the
    // other.
    std::lock_guard lock(h.mutex);
    const uint64_t id = h.nextID++;
    h.reads.emplace_back(id, std::move(scoped));
    h.readScopes.emplace_back(id, std::move(className));
    ++h.count;
    ++h.readCount;
    return id;
}
uint64_t addWriteHook(WriteHook hook) { return detail::add(&detail::Hooks::writes, std::move(hook)); }
uint64_t addMethodHook(MethodHook hook) { return detail::add(&detail::Hooks::methods, std::move(hook)); }

void removeHook(uint64_t id) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    if (detail::erase(h.reads, id)) {
        --h.count;
        --h.readCount;
        // No scope record under this id means the hook was an unscoped one, so that count has to
        // fall as well.
        if (!detail::erase(h.readScopes, id))
            --h.unscopedReads;
    } else if (detail::erase(h.writes, id) || detail::erase(h.methods, id)) {
        --h.count;
    }
}

} // namespace registry
