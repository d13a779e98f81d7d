// Fault injection for the object store: the next save fails with a chosen SQLite code, or the next
// fetch of an entity fails. Each armed fault fires once.
//
// Invariants: attaching adds one hook set to the coordinator and the destructor removes it; arming is
// thread-safe, so a test may arm from its own thread while a context runs on its queue.
#pragma once

#include <Stratyx/coordinator.h>
#include <Stratyx/hooks.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace testing_support::stratyx {

class FaultInjector : public Stratyx::StoreHooks {
public:
    static std::shared_ptr<FaultInjector>
    attach(const std::shared_ptr<Stratyx::PersistentStoreCoordinator> &coordinator);
    ~FaultInjector() override;

    void failNextSave(int sqliteCode);
    void failNextFetch(std::string entityName, int sqliteCode);

    std::optional<int> saveFailure() override;
    std::optional<int> fetchFailure(const std::string &entityName) override;

private:
    std::mutex mutex_;
    std::weak_ptr<Stratyx::PersistentStoreCoordinator> coordinator_;
    std::optional<int> save_;
    std::map<std::string, int> fetches_;
};

// Files that a store must refuse with 134100.
enum class IncompatibleStore {
    OtherModel,       // a store of this system made by a different model
    OtherApplication, // an SQLite database of another program
    TextFile,         // not a database at all
};
void writeIncompatibleStore(const std::string &path, IncompatibleStore kind);

} // namespace testing_support::stratyx
