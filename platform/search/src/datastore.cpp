// Queries, the recording pipe, the datastore registry and its modules.
#include <search/datastore.h>

#include <foundation/class_registry.h>
#include <foundation/error.h>
#include <foundation/module_loader.h>

namespace search {

// Each call counts as a reading, even after cancel(). With cancelAtCheck(3), readings 1 and 2
// answer false and the third onward true. The atomic increment gives concurrent readers distinct
// numbers.
bool JRXSearchQuery::cancelled() const {
    const int check = ++checks_;
    const int at = cancelAt_.load();
    return cancelled_.load() || (at > 0 && check >= at);
}

void JRXSearchResultsPipe::appendResults(std::vector<JRXSearchResult> results, int domain) {
    std::lock_guard lock(mutex_);
    appends_.push_back({std::move(results), domain});
}

std::vector<JRXSearchResultsPipe::Append> JRXSearchResultsPipe::appends() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so a caller can go through it while other threads still
    // append.
    return appends_;
}

JRXSearchDatastore::~JRXSearchDatastore() = default;

bool JRXRegisterDatastoreClass(const std::string &name, JRXDatastoreFactory factory) {
    return platform::classes::registerClass(
        "search.datastore", name,
        [factory = std::move(factory)]() -> std::shared_ptr<void> { return factory(); });
}

std::shared_ptr<JRXSearchDatastore> JRXMakeDatastore(const std::string &name) {
    // The cast is valid because registration above converts a shared_ptr to this same base class
    // into shared_ptr<void>. Anything registered under this category by another route must do
    // likewise.
    return std::static_pointer_cast<JRXSearchDatastore>(platform::classes::make("search.datastore", name));
}

platform::Result<std::string> JRXLoadDatastoreModule(const std::string &devicePath) {
    PLATFORM_TRY_ASSIGN(void *symbol, platform::modules::entryOfModule(devicePath, kJRXDatastoreEntry));
    // The symbol arrives untyped, so a module's entry must take no arguments and return a C
    // string. Null and empty names are both turned into an error below.
    const char *name = reinterpret_cast<const char *(*)()>(symbol)();
    if (!name || !*name)
        return platform::Error::make(platform::kGeneralErrorDomain, 4,
                                     "datastore " + devicePath + " names no class");
    return std::string(name);
}

} // namespace search
