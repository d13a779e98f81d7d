// Fault injection and incompatible store files.
#include <Stratyx/testing.h>

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>

namespace Stratyx::testkit {

// Makes saves and fetches fail on demand and writes files that a store has to refuse. A test
// attaches an injector to a coordinator as hooks and arms it; the hook methods then take the armed
// code out under the same mutex, so it is reported once. writeIncompatibleStore() works on its
// own, without an injector.
std::shared_ptr<FaultInjector>
FaultInjector::attach(const std::shared_ptr<Stratyx::PersistentStoreCoordinator> &coordinator) {
    auto injector = std::make_shared<FaultInjector>();
    injector->coordinator_ = coordinator;
    coordinator->addHooks(injector);
    return injector;
}

FaultInjector::~FaultInjector() = default;

void FaultInjector::failNextSave(int sqliteCode) {
    std::lock_guard lock(mutex_);
    save_ = sqliteCode;
}

// Faults for different entities wait side by side; arming the same entity twice keeps the later
// code.
void FaultInjector::failNextFetch(std::string entityName, int sqliteCode) {
    std::lock_guard lock(mutex_);
    fetches_[std::move(entityName)] = sqliteCode;
}

std::optional<int> FaultInjector::saveFailure() {
    std::lock_guard lock(mutex_);
    // Reading and clearing happen under one lock, so two saves cannot both take the fault.
    return std::exchange(save_, std::nullopt);
}

std::optional<int> FaultInjector::fetchFailure(const std::string &entityName) {
    std::lock_guard lock(mutex_);
    auto it = fetches_.find(entityName);
    // Asking about another entity leaves the armed faults in place.
    if (it == fetches_.end())
        return std::nullopt;
    int code = it->second;
    fetches_.erase(it);
    return code;
}

void writeIncompatibleStore(const std::string &path, IncompatibleStore kind) {
    if (kind == IncompatibleStore::TextFile) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "x' OR 1=1 -- this is a text file\n";
        return;
    }
    if (kind == IncompatibleStore::OtherModel) {
        Stratyx::ManagedObjectModel other;
        other.addEntity(Stratyx::EntityDescription("Unrelated"))
            .addAttribute("note", Stratyx::AttributeType::String);
        // Going through a real coordinator gives a complete store with the right application id,
        // so only the model differs.
        auto coordinator = Stratyx::PersistentStoreCoordinator::make(std::move(other));
        if (!coordinator->addSQLiteStore(path).ok())
            throw std::runtime_error("could not write a store of another model at " + path);
        return;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("could not create " + path);
    // The nonzero application id makes opening stop at that check, before the model hash is
    // compared.
    sqlite3_exec(
        db, "PRAGMA application_id=1234567; CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x')",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace Stratyx::testkit
