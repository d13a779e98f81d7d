// PLRManagedFeedbackObject, the find-or-create operations and the JSON import.
#include <PlumoraData/feedback_object.h>
#include <PlumoraData/json_values.h>

#include "json_by_id.h"
#include "records_by_id.h"

#include <foundation/error.h>
#include <foundation/format.h>

#include <map>
#include <optional>

// Subclasses used with the import must override this: the base version raises instead of returning
// a failed Status, so PLATFORM_TRY in the import functions doesn't turn it into an error result.
platform::Status PLRManagedFeedbackObject::setPropertiesFromJSONObject(const platform::Value &) {
    platform::raise(platform::kInternalInconsistencyException,
                    platform::format("setPropertiesFromJSONObject not implemented in %@", className()));
}

// The value lives under "remoteID" while observers watch "ID", so the change is announced by hand
// around the write. Passing nullopt clears the identifier.
void PLRManagedFeedbackObject::setID(std::optional<int64_t> id) {
    willChangeValueForKey("ID");
    setValue("remoteID", id ? std::optional<platform::Value>(platform::Value(*id)) : std::nullopt);
    didChangeValueForKey("ID");
}

std::string PLRManagedFeedbackObject::baseDescription() const {
    return className() + " " + objectID().URIRepresentation();
}

// States form a stack linked through outer, which is not owned. The records map hands out pointers
// to its values, and std::map keeps those valid while other entities are added; a container that
// relocates its values would break them.
struct PLRImportSession::State {
    Stratyx::ManagedObjectContext *context = nullptr;
    State *outer = nullptr;
    // Entity → every record of it in the context, by remote identifier.
    std::map<std::string, plr_detail::RecordsByID<PLRManagedFeedbackObject::Ref>, std::less<>> records;
};

namespace {
// Innermost open session of this thread. Sessions opened on other threads are not seen.
thread_local PLRImportSession::State *currentSession = nullptr;

// Walks from the innermost session outwards and compares contexts by address, so a session for one
// context stays usable while another context's session is nested inside it.
PLRImportSession::State *sessionFor(const Stratyx::ManagedObjectContext &context) {
    for (auto *s = currentSession; s; s = s->outer)
        if (s->context == &context)
            return s;
    return nullptr;
}

// Opens a session unless one is open for the context.
struct ScopedSession {
    std::optional<PLRImportSession> session;
    explicit ScopedSession(Stratyx::ManagedObjectContext &context) {
        if (!sessionFor(context))
            session.emplace(context);
    }
};
} // namespace

// Pushes this session onto the thread's stack. Sessions must end on the same thread and in reverse
// order of opening, since the destructor simply restores outer as the current one.
PLRImportSession::PLRImportSession(Stratyx::ManagedObjectContext &context)
    : state_(std::make_unique<State>()) {
    state_->context = &context;
    state_->outer = currentSession;
    currentSession = state_.get();
}

PLRImportSession::~PLRImportSession() { currentSession = state_->outer; }

platform::Result<PLRManagedFeedbackObject::Ref>
PLRManagedFeedbackObject::importFromJSONObject(std::string_view entity, const platform::Value &json,
                                               Stratyx::ManagedObjectContext &context) {
    // Opened before the lookup, so that the lookup and any imports made by
    // setPropertiesFromJSONObject use the same records.
    ScopedSession scope(context);
    auto id = PLRJSONIdentifier(json);
    // Checked before the lookup, so an object without an identifier leaves no new record behind. A
    // failure in setPropertiesFromJSONObject comes later, when a record may already have been
    // inserted, and nothing here removes it.
    if (!id)
        return platform::Error::make(PLRImportErrorDomain, PLRImportMissingIdentifierError,
                                     platform::format("%@ object without an integer id", entity));
    PLATFORM_TRY_ASSIGN(Ref record, PLRConvenience::feedbackObjectWithEntityName(context, entity, *id, true));
    PLATFORM_TRY(record->setPropertiesFromJSONObject(json));
    return record;
}

// Creates every record before filling in any, so while one element sets its properties it can
// already find the records of the others by identifier. The first failure ends the import, with
// earlier records already filled in.
platform::Result<std::vector<PLRManagedFeedbackObject::Ref>>
PLRManagedFeedbackObject::importFromJSONArray(std::string_view entity, const platform::Value &json,
                                              Stratyx::ManagedObjectContext &context) {
    ScopedSession scope(context);
    plr_detail::JSONElementsByID byID = plr_detail::jsonElementsByID(json);
    // One record for each identifier, in the identifiers' order (they are distinct).
    PLATFORM_TRY_ASSIGN(std::vector<Ref> records,
                        PLRConvenience::feedbackObjectsWithEntityName(context, entity, byID.order, true));
    // Pairing by index relies on creation being requested and the identifiers being distinct: then
    // records has one entry for each entry of byID.order, at the same position.
    for (size_t i = 0; i < records.size(); ++i)
        PLATFORM_TRY(records[i]->setPropertiesFromJSONObject(*byID.elements[i]));
    return records;
}

namespace PLRConvenience {

namespace {
// A mismatch between entity and class is treated as a programming error and raised, not returned
// as a Result.
PLRManagedFeedbackObject::Ref asFeedbackObject(const Stratyx::ManagedObject::Ref &object,
                                               std::string_view entity) {
    auto typed = std::dynamic_pointer_cast<PLRManagedFeedbackObject>(object);
    if (!typed)
        platform::raise(platform::kInternalInconsistencyException,
                        platform::format("Entity %@ is not a feedback object", entity));
    return typed;
}

using SessionRecords = plr_detail::RecordsByID<PLRManagedFeedbackObject::Ref>;

// The session's records of an entity, read on first use; none without a session.
platform::Result<SessionRecords *> sessionRecords(Stratyx::ManagedObjectContext &context,
                                                  std::string_view entity) {
    // A null pointer tells the caller to run its own fetch, whereas a non-null but empty set means
    // that the entity has no records with an identifier.
    auto *session = sessionFor(context);
    if (!session)
        return static_cast<SessionRecords *>(nullptr);
    auto it = session->records.find(entity);
    if (it != session->records.end())
        return &it->second;
    // Reads the whole entity once, so later lookups in the session need no fetch. On failure
    // nothing is stored, and the next call tries again.
    PLATFORM_TRY_ASSIGN(auto all, context.executeFetchRequest(Stratyx::FetchRequest{std::string(entity)}));
    SessionRecords byID;
    byID.reserve(all.size());
    for (const auto &o : all) {
        auto record = asFeedbackObject(o, entity);
        // Records without an identifier can't be looked up and are left out.
        if (auto id = record->ID())
            byID.emplace(*id, record); // the first of duplicates, as a fetch with a limit of 1 would
    }
    return &session->records.emplace(std::string(entity), std::move(byID)).first->second;
}

// A new record, entered into the session's records of its entity when they were read.
PLRManagedFeedbackObject::Ref createRecord(Stratyx::ManagedObjectContext &context, std::string_view entity,
                                           int64_t remoteID, SessionRecords *records) {
    auto record = asFeedbackObject(context.insertNewObject(entity), entity);
    record->setValue("remoteID", platform::Value(remoteID));
    // Keeps the session in step: without this, a later lookup of the same identifier would miss
    // the record and a second one would be inserted.
    if (records)
        records->emplace(remoteID, record);
    return record;
}

// The session's records of an entity if they were read already (without reading them).
SessionRecords *readSessionRecords(Stratyx::ManagedObjectContext &context, std::string_view entity) {
    if (auto *session = sessionFor(context))
        if (auto it = session->records.find(entity); it != session->records.end())
            return &it->second;
    return nullptr;
}

} // namespace

// Doesn't check whether the identifier is already in use; callers that want one record per
// identifier must look it up first, as feedbackObjectWithEntityName does.
PLRManagedFeedbackObject::Ref createFeedbackObjectWithEntityName(Stratyx::ManagedObjectContext &context,
                                                                 std::string_view entity, int64_t remoteID) {
    return createRecord(context, entity, remoteID, readSessionRecords(context, entity));
}

platform::Result<PLRManagedFeedbackObject::Ref>
findFeedbackObjectWithEntityName(Stratyx::ManagedObjectContext &context, std::string_view entity,
                                 int64_t remoteID) {
    PLATFORM_TRY_ASSIGN(auto *cached, sessionRecords(context, entity));
    // With a session a miss is final: the null Ref is returned without asking the context. In both
    // paths "not found" is a successful result holding a null Ref, distinct from a failed fetch.
    if (cached) {
        auto *found = cached->find(remoteID);
        return found ? *found : PLRManagedFeedbackObject::Ref();
    }
    Stratyx::FetchRequest request{std::string(entity)};
    request.predicate = Stratyx::eq("remoteID", remoteID);
    request.fetchLimit = 1;
    PLATFORM_TRY_ASSIGN(auto found, context.executeFetchRequest(request));
    if (found.empty())
        return PLRManagedFeedbackObject::Ref();
    return asFeedbackObject(found.front(), entity);
}

platform::Result<PLRManagedFeedbackObject::Ref>
feedbackObjectWithEntityName(Stratyx::ManagedObjectContext &context, std::string_view entity,
                             int64_t remoteID, bool creatingIfNeeded) {
    PLATFORM_TRY_ASSIGN(auto found, findFeedbackObjectWithEntityName(context, entity, remoteID));
    // Without creatingIfNeeded, a missing record reaches the caller as a null Ref, so it must be
    // tested before use.
    if (found || !creatingIfNeeded)
        return found;
    return createFeedbackObjectWithEntityName(context, entity, remoteID);
}

// Absent identifiers are skipped, so the result can be shorter than the input. Order differs by
// path: the session path follows remoteIDs and repeats a record for a repeated identifier, while
// the fetch path keeps the order of the fetch, which sets none.
platform::Result<std::vector<PLRManagedFeedbackObject::Ref>>
findFeedbackObjectsWithEntityName(Stratyx::ManagedObjectContext &context, std::string_view entity,
                                  const std::vector<int64_t> &remoteIDs) {
    std::vector<PLRManagedFeedbackObject::Ref> result;
    // Returns before the session is consulted, so an empty request doesn't cause the entity to be
    // read.
    if (remoteIDs.empty())
        return result;
    PLATFORM_TRY_ASSIGN(auto *cached, sessionRecords(context, entity));
    if (cached) {
        for (int64_t id : remoteIDs)
            if (auto *found = cached->find(id))
                result.push_back(*found);
        return result;
    }
    std::vector<Stratyx::Operand> operands(remoteIDs.begin(), remoteIDs.end());
    Stratyx::FetchRequest request{std::string(entity)};
    request.predicate = Stratyx::in("remoteID", std::move(operands));
    PLATFORM_TRY_ASSIGN(auto found, context.executeFetchRequest(request));
    result.reserve(found.size());
    for (const auto &o : found)
        result.push_back(asFeedbackObject(o, entity));
    return result;
}

// Returns records in the order of remoteIDs, each identifier once. For {7, 3, 7} with only 3
// stored, the lookup yields record 3; the loop then creates 7, takes the known 3 and skips the
// second 7, giving {7, 3}. Without creatingIfNeeded the result is just {3}.
platform::Result<std::vector<PLRManagedFeedbackObject::Ref>>
feedbackObjectsWithEntityName(Stratyx::ManagedObjectContext &context, std::string_view entity,
                              const std::vector<int64_t> &remoteIDs, bool creatingIfNeeded) {
    PLATFORM_TRY_ASSIGN(auto found, findFeedbackObjectsWithEntityName(context, entity, remoteIDs));
    // Indexes the found records again, because their order and number needn't match remoteIDs.
    SessionRecords byID;
    byID.reserve(found.size());
    for (auto &record : found)
        if (auto id = record->ID())
            byID.emplace(*id, record);
    std::vector<PLRManagedFeedbackObject::Ref> result;
    result.reserve(remoteIDs.size());
    // Serves as a set. It also prevents double creation, since new records are not added to byID
    // and a repeated new identifier would otherwise be inserted twice.
    plr_detail::RecordsByID<bool> seen;
    seen.reserve(remoteIDs.size());
    // Must come after the lookup above, which is what reads the entity into the session; taken
    // earlier, this could be null and the new records would not be entered.
    SessionRecords *records = creatingIfNeeded ? readSessionRecords(context, entity) : nullptr;
    for (int64_t id : remoteIDs) {
        if (!seen.emplace(id, true))
            continue; // a repeated identifier yields its record once
        if (auto *known = byID.find(id))
            result.push_back(*known);
        else if (creatingIfNeeded)
            result.push_back(createRecord(context, entity, id, records));
    }
    return result;
}

} // namespace PLRConvenience
