// Records: the public accessors, each checked against its context's queue and forwarded to the engine.
// An object that has left its context (saved deletion, rolled-back insert) still answers the values it
// last had.
#include <Stratyx/context.h>
#include <Stratyx/managed_object.h>

#include "context_engine.h"
#include "invalid_argument.h"
#include "key_path.h"

namespace Stratyx {

using detail::ContextEngine;
using detail::ObjectState;

namespace {

// Turns calls by key or key path into engine calls by index. The usual route is engineOf, which
// also checks the queue, then a lookup of the key in the entity, then the engine, which does the
// reading or writing. Without an engine, plain attribute reads and objectIDs answer from state_,
// object and objects come back empty, and writes throw. The typed getters go through value, while
// addObject and removeObject are built from objects and setObjects.
ContextEngine *engineOf(const ManagedObject &object) {
    ContextEngine *engine = ContextEngine::state(object).engine;
    if (engine)
        engine->checkQueue();
    return engine;
}

// Resolving needs the model, which is reached through the engine's coordinator, so an object
// without either cannot follow a path and throws. The starting entity is the object's own.
std::vector<detail::PathStep> pathOf(const ManagedObject &object, std::string_view keyPath) {
    const ObjectState &s = ContextEngine::state(object);
    ContextEngine *engine = engineOf(object);
    if (!engine || !engine->coordinator())
        detail::invalidArgument("key path on an object outside a context");
    return detail::resolveKeyPath(engine->coordinator()->managedObjectModel(), s.entityIndex, keyPath);
}

int attributeIndex(const ManagedObject &object, std::string_view key) {
    int index = ContextEngine::state(object).entity->attributeIndex(key);
    if (index < 0)
        detail::invalidArgument("unknown attribute \"" + std::string(key) + "\" of " +
                                object.entity().name());
    return index;
}

// The kind must match as well as the name: asking for a to-one through objects(), or a to-many
// through setObject(), throws just like an unknown key.
int relationshipIndex(const ManagedObject &object, std::string_view key, bool toMany) {
    const EntityDescription &entity = object.entity();
    int index = entity.relationshipIndex(key);
    if (index < 0 || entity.relationships()[static_cast<size_t>(index)].toMany != toMany)
        detail::invalidArgument("no " + std::string(toMany ? "to-many" : "to-one") + " \"" +
                                std::string(key) + "\" on " + entity.name());
    return index;
}

// Shared body of the typed getters. A missing value ends here as nullopt; otherwise the result is
// whatever `read` makes of the value, which may be nullopt too, as textValue gives for a value
// that holds no text.
template <typename T, typename Read>
std::optional<T> typed(const ManagedObject &object, std::string_view keyPath, Read read) {
    auto value = object.value(keyPath);
    if (!value)
        return std::nullopt;
    return read(*value);
}

} // namespace

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

// Null once the context is gone, because the object holds it only weakly.
std::shared_ptr<ManagedObjectContext> ManagedObject::managedObjectContext() const {
    return state_.context.lock();
}
const ManagedObjectID &ManagedObject::objectID() const { return state_.id; }
const EntityDescription &ManagedObject::entity() const { return *state_.entity; }
bool ManagedObject::isInserted() const { return state_.inserted; }
bool ManagedObject::isDeleted() const { return state_.deleted; }
// The three states exclude one another: a new object whose values were changed counts as inserted,
// not updated, and a deleted one is not updated either.
bool ManagedObject::isUpdated() const {
    return !state_.inserted && !state_.deleted && state_.hasValueChanges();
}
bool ManagedObject::hasChanges() const { return state_.hasChanges(); }
bool ManagedObject::isFault() const { return !state_.loaded; }

std::optional<platform::Value> ManagedObject::value(std::string_view keyPath) const {
    ContextEngine *engine = engineOf(*this);
    // Outside a context there is no model to follow a path with, so the whole string is taken as
    // one attribute name; "author.name" throws here as an unknown attribute.
    if (!engine)
        return state_.attributes[static_cast<size_t>(attributeIndex(*this, keyPath))];
    // A plain attribute, the common case, needs no resolved path; anything else (and every error)
    // takes the general way.
    if (keyPath.find('.') == std::string_view::npos && engine->coordinator())
        if (int index = state_.entity->attributeIndex(keyPath); index >= 0)
            return engine->attribute(const_cast<ManagedObject &>(*this), index);
    return engine->valueAt(const_cast<ManagedObject &>(*this), pathOf(*this, keyPath));
}

void ManagedObject::setValue(std::string_view key, std::optional<platform::Value> value) {
    ContextEngine *engine = engineOf(*this);
    if (!engine)
        detail::invalidArgument("change of an object outside a context");
    // The closing true is what sets this apart from setPrimitiveValue, which makes the same call
    // with false.
    engine->setAttribute(*this, attributeIndex(*this, key), std::move(value), true);
}

std::optional<bool> ManagedObject::boolValue(std::string_view keyPath) const {
    return typed<bool>(*this, keyPath, [](const platform::Value &v) { return v.asBool(); });
}
std::optional<int64_t> ManagedObject::integerValue(std::string_view keyPath) const {
    return typed<int64_t>(*this, keyPath, [](const platform::Value &v) { return v.asInt64(); });
}
std::optional<double> ManagedObject::doubleValue(std::string_view keyPath) const {
    return typed<double>(*this, keyPath, [](const platform::Value &v) { return v.asDouble(); });
}
std::optional<std::string> ManagedObject::textValue(std::string_view keyPath) const {
    // asText hands out a pointer into the value, and that value is a local of typed, so the text
    // has to be copied out before it returns. dataValue does the same for its bytes.
    return typed<std::string>(*this, keyPath, [](const platform::Value &v) {
        return v.asText() ? std::optional<std::string>(*v.asText()) : std::nullopt;
    });
}
std::optional<platform::Date> ManagedObject::dateValue(std::string_view keyPath) const {
    return typed<platform::Date>(*this, keyPath, [](const platform::Value &v) { return v.asDate(); });
}
std::optional<platform::Data> ManagedObject::dataValue(std::string_view keyPath) const {
    return typed<platform::Data>(*this, keyPath, [](const platform::Value &v) {
        return v.asData() ? std::optional<platform::Data>(*v.asData()) : std::nullopt;
    });
}

ManagedObject::Ref ManagedObject::object(std::string_view keyPath) const {
    ContextEngine *engine = engineOf(*this);
    // Returns before the key is looked at, so outside a context even an unknown key gives null
    // instead of an exception.
    if (!engine)
        return nullptr;
    // A to-one of this object, the common case, needs no resolved path.
    if (keyPath.find('.') == std::string_view::npos && engine->coordinator())
        if (int index = state_.entity->relationshipIndex(keyPath);
            index >= 0 && !state_.entity->relationships()[static_cast<size_t>(index)].toMany) {
            // A to-one comes back as a list as well: an empty list means that nothing is linked,
            // otherwise the first entry is the destination.
            auto linked = engine->related(const_cast<ManagedObject &>(*this), index);
            return linked.empty() ? nullptr : linked.front();
        }
    // Reached by dotted paths, to-many keys and unknown keys; pathOf throws for the last.
    return engine->objectAt(const_cast<ManagedObject &>(*this), pathOf(*this, keyPath));
}

void ManagedObject::setObject(std::string_view key, const Ref &destination) {
    ContextEngine *engine = engineOf(*this);
    if (!engine)
        detail::invalidArgument("change of an object outside a context");
    engine->setToOne(*this, relationshipIndex(*this, key, false), destination);
}

std::vector<ManagedObject::Ref> ManagedObject::objects(std::string_view key) const {
    // The key is checked before the engine is asked for, so a wrong key throws even for an object
    // outside a context, where a correct one gives an empty list.
    int index = relationshipIndex(*this, key, true);
    ContextEngine *engine = engineOf(*this);
    if (!engine)
        return {};
    return engine->related(const_cast<ManagedObject &>(*this), index);
}

std::vector<ManagedObjectID> ManagedObject::objectIDs(std::string_view key) const {
    int index = relationshipIndex(*this, key, true);
    // Inside a context the member list is brought in before it is read from state_. Outside one
    // this step is skipped, and the ids last held are returned.
    if (ContextEngine *engine = engineOf(*this))
        engine->ensureMembers(const_cast<ManagedObject &>(*this), index);
    return state_.relationships[static_cast<size_t>(index)].ids;
}

void ManagedObject::setObjects(std::string_view key, const std::vector<Ref> &destinations) {
    ContextEngine *engine = engineOf(*this);
    if (!engine)
        detail::invalidArgument("change of an object outside a context");
    engine->setToMany(*this, relationshipIndex(*this, key, true), destinations);
}

// Reads the whole list, appends and writes the whole list back, so the cost grows with the number
// of members. The list is not searched for `destination` first. Outside a context objects() gives
// an empty list and setObjects then throws, so nothing is lost.
void ManagedObject::addObject(std::string_view key, const Ref &destination) {
    auto members = objects(key);
    members.push_back(destination);
    setObjects(key, members);
}

void ManagedObject::removeObject(std::string_view key, const Ref &destination) {
    auto members = objects(key);
    // Compares pointers and removes each equal entry. When none is equal, the unchanged list is
    // still written back through setObjects.
    std::erase(members, destination);
    setObjects(key, members);
}

platform::Result<std::vector<ManagedObject::Ref>>
ManagedObject::fetchedProperty(std::string_view name) const {
    const FetchedPropertyDescription *property = entity().fetchedProperty(name);
    if (!property)
        detail::invalidArgument("unknown fetched property \"" + std::string(name) + "\" of " +
                                entity().name());
    auto context = managedObjectContext();
    // Both are needed: the context runs the request, and engineOf makes the queue check before
    // anything is fetched.
    if (!context || !engineOf(*this))
        detail::invalidArgument("fetched property of an object outside a context");
    // A copy, because the predicate is replaced below and the description in the model must keep
    // its variables for the next object.
    FetchRequest request = property->fetchRequest;
    if (request.predicate) {
        std::map<std::string, Operand, std::less<>> variables;
        // Binds the names a predicate may refer to: FETCH_SOURCE is this object's id, and a
        // userInfo entry with key "kind" becomes FETCHED_PROPERTY.userInfo.kind.
        variables.emplace("FETCH_SOURCE", Operand(objectID()));
        for (const auto &[key, value] : property->userInfo)
            variables.emplace("FETCHED_PROPERTY.userInfo." + key, Operand(value));
        request.predicate = request.predicate->substituting(variables);
    }
    return context->executeFetchRequest(request);
}

// Unlike value(), takes a plain attribute name only, inside a context as well as outside; a dotted
// path or a relationship key throws in attributeIndex before the engine is reached.
std::optional<platform::Value> ManagedObject::primitiveValue(std::string_view key) const {
    int index = attributeIndex(*this, key);
    if (ContextEngine *engine = engineOf(*this))
        return engine->attribute(const_cast<ManagedObject &>(*this), index);
    return state_.attributes[static_cast<size_t>(index)];
}

void ManagedObject::setPrimitiveValue(std::string_view key, std::optional<platform::Value> value) {
    ContextEngine *engine = engineOf(*this);
    if (!engine)
        detail::invalidArgument("change of an object outside a context");
    engine->setAttribute(*this, attributeIndex(*this, key), std::move(value), false);
}

// Loads the object so that code reading its state directly afterwards finds values. Outside a
// context there is nothing to load from, and the call does nothing.
void ManagedObject::willAccessValueForKey(std::string_view) const {
    if (ContextEngine *engine = engineOf(*this))
        engine->ensureLoaded(const_cast<ManagedObject &>(*this));
}

void ManagedObject::didAccessValueForKey(std::string_view) const {}

platform::Value ManagedObject::valueForKey(const std::string &key) const {
    // Tested first because value() would throw on an unknown key. The caller gets a null value for
    // an unknown key, a relationship key or an attribute without a value, and cannot tell these
    // apart.
    if (entity().attributeIndex(key) < 0)
        return platform::Value::null();
    auto current = value(key);
    return current ? *current : platform::Value::null();
}

std::shared_ptr<platform::Observable> ManagedObject::objectForKey(const std::string &key) const {
    const RelationshipDescription *relationship = entity().relationship(key);
    // Filters out unknown and to-many keys, so object() is only called with a key that takes its
    // direct to-one route or, outside a context, gives null.
    if (!relationship || relationship->toMany)
        return nullptr;
    return object(key);
}

} // namespace Stratyx
