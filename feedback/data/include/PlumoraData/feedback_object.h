// The base of every record that mirrors a portal object, the find-or-create operations on a context,
// and the JSON import that uses them.
//
// Invariants: a record is identified by its entity and its integer "remoteID". An import creates a
// record only for a JSON integer "id"; a fetch error aborts an import and is returned (records the
// import made before it stay in the context: callers roll back). Everything runs on the queue of the
// context handed in.
#pragma once

#include <Stratyx/context.h>
#include <Stratyx/managed_object.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char *PLRImportErrorDomain = "PLRImportErrorDomain";
// A JSON object without an integer "id".
inline constexpr int64_t PLRImportMissingIdentifierError = 1;

class PLRManagedFeedbackObject : public Stratyx::ManagedObject {
public:
    using Ref = std::shared_ptr<PLRManagedFeedbackObject>;

    static std::string entityName() { return ""; }
    // The class name that exceptions and descriptions print.
    virtual std::string className() const { return "PLRManagedFeedbackObject"; }

    // Sets the record from its JSON dictionary. The base raises the internal-inconsistency exception;
    // every entity overrides it. Errors are those of nested imports (fetch errors).
    virtual platform::Status setPropertiesFromJSONObject(const platform::Value &json);

    std::optional<int64_t> ID() const { return integerValue("remoteID"); }
    void setID(std::optional<int64_t> id);

    // "<className> <URI>" for logs.
    std::string baseDescription() const;

    // One JSON dictionary to one record (none and an error without an integer "id").
    static platform::Result<Ref> importFromJSONObject(std::string_view entity, const platform::Value &json,
                                                      Stratyx::ManagedObjectContext &context);
    // The dictionaries with an integer "id" to records, in the order the ids first appear.
    static platform::Result<std::vector<Ref>> importFromJSONArray(std::string_view entity,
                                                                  const platform::Value &json,
                                                                  Stratyx::ManagedObjectContext &context);

    template <typename T>
    static platform::Result<std::shared_ptr<T>> importObject(const platform::Value &json,
                                                             Stratyx::ManagedObjectContext &context) {
        PLATFORM_TRY_ASSIGN(Ref record, importFromJSONObject(T::entityName(), json, context));
        return std::static_pointer_cast<T>(record);
    }
    template <typename T>
    static platform::Result<std::vector<std::shared_ptr<T>>>
    importArray(const platform::Value &json, Stratyx::ManagedObjectContext &context) {
        PLATFORM_TRY_ASSIGN(std::vector<Ref> records, importFromJSONArray(T::entityName(), json, context));
        std::vector<std::shared_ptr<T>> typed;
        typed.reserve(records.size());
        for (auto &r : records)
            typed.push_back(std::static_pointer_cast<T>(r));
        return typed;
    }
};

// Typed views of to-many relationships.
template <typename T>
std::vector<std::shared_ptr<T>> PLRObjectsAs(const std::vector<Stratyx::ManagedObject::Ref> &objects) {
    std::vector<std::shared_ptr<T>> typed;
    typed.reserve(objects.size());
    for (const auto &o : objects)
        if (auto t = std::dynamic_pointer_cast<T>(o))
            typed.push_back(std::move(t));
    return typed;
}
template <typename T>
std::vector<Stratyx::ManagedObject::Ref> PLRAsObjects(const std::vector<std::shared_ptr<T>> &typed) {
    return std::vector<Stratyx::ManagedObject::Ref>(typed.begin(), typed.end());
}

// While an import session lives on a thread, the find-or-create operations on its context read each
// entity once (every record of it) and then answer from memory, so a nested import costs one fetch
// per entity instead of one per JSON array. Every import opens one when none is open for its context;
// records must not be inserted into the context by other means while it lives.
class PLRImportSession {
public:
    explicit PLRImportSession(Stratyx::ManagedObjectContext &context);
    ~PLRImportSession();
    PLRImportSession(const PLRImportSession &) = delete;
    PLRImportSession &operator=(const PLRImportSession &) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Find-or-create by remote identifier, on a context.
namespace PLRConvenience {

platform::Result<PLRManagedFeedbackObject::Ref>
feedbackObjectWithEntityName(Stratyx::ManagedObjectContext &context, std::string_view entity,
                             int64_t remoteID, bool creatingIfNeeded);
PLRManagedFeedbackObject::Ref createFeedbackObjectWithEntityName(Stratyx::ManagedObjectContext &context,
                                                                 std::string_view entity, int64_t remoteID);
platform::Result<PLRManagedFeedbackObject::Ref>
findFeedbackObjectWithEntityName(Stratyx::ManagedObjectContext &context, std::string_view entity,
                                 int64_t remoteID);
// One record per identifier (creating the missing ones when asked), in the identifiers' order.
platform::Result<std::vector<PLRManagedFeedbackObject::Ref>>
feedbackObjectsWithEntityName(Stratyx::ManagedObjectContext &context, std::string_view entity,
                              const std::vector<int64_t> &remoteIDs, bool creatingIfNeeded);
platform::Result<std::vector<PLRManagedFeedbackObject::Ref>>
findFeedbackObjectsWithEntityName(Stratyx::ManagedObjectContext &context, std::string_view entity,
                                  const std::vector<int64_t> &remoteIDs);

} // namespace PLRConvenience
