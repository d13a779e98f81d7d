// A record: one object of an entity as one context sees it.
//
// Invariants: an object belongs to one context and is read and changed only on that context's queue
// (asserted in debug builds). It starts unloaded when it comes from an identifier and loads its row on
// first access. Setting a relationship keeps the inverse on the other side in step. Its values change
// only by its own setters, its context's merge, refresh or rollback; each change of a value sends
// change notices (and those of keys depending on it) on the thread of the change.
#pragma once

#include <Stratyx/detail/object_state.h>
#include <Stratyx/model.h>
#include <Stratyx/object_id.h>

#include <foundation/observable.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Stratyx {

class ManagedObjectContext;
namespace detail {
class ContextEngine;
} // namespace detail

// Change observation comes from platform::Observable: observe("name", ...) or a key path over to-ones
// ("uploadTask.bytesToUpload"); dependent keys declared on the entity are reported too.
class ManagedObject : public platform::Observable {
public:
    using Ref = std::shared_ptr<ManagedObject>;

    ~ManagedObject() override;
    Ref shared() { return std::static_pointer_cast<ManagedObject>(shared_from_this()); }

    std::shared_ptr<ManagedObjectContext> managedObjectContext() const;
    const ManagedObjectID &objectID() const;
    const EntityDescription &entity() const;

    bool isInserted() const;
    bool isDeleted() const;
    bool isUpdated() const; // has unsaved changes and is neither inserted nor deleted
    bool hasChanges() const;
    bool isFault() const; // its row is not loaded yet

    // ---- Attributes (also key paths over to-ones ending in an attribute) ----
    // none: nil. For archived attributes Value::null() is a value of its own; for the other types
    // setting Value::null() stores nil. A value of the wrong type throws the invalid-argument exception.
    std::optional<platform::Value> value(std::string_view keyPath) const;
    void setValue(std::string_view key, std::optional<platform::Value> value);
    std::optional<bool> boolValue(std::string_view keyPath) const;
    std::optional<int64_t> integerValue(std::string_view keyPath) const;
    std::optional<double> doubleValue(std::string_view keyPath) const;
    std::optional<std::string> textValue(std::string_view keyPath) const;
    std::optional<platform::Date> dateValue(std::string_view keyPath) const;
    std::optional<platform::Data> dataValue(std::string_view keyPath) const;

    // ---- Relationships ----
    Ref object(std::string_view keyPath) const; // to-one, or nullptr
    void setObject(std::string_view key, const Ref &destination);
    std::vector<Ref> objects(std::string_view key) const; // to-many; ordered ones in their order
    void setObjects(std::string_view key, const std::vector<Ref> &destinations);
    void addObject(std::string_view key, const Ref &destination);
    void removeObject(std::string_view key, const Ref &destination);
    std::vector<ManagedObjectID> objectIDs(std::string_view key) const; // without loading the members

    // ---- Fetched properties ----
    platform::Result<std::vector<Ref>> fetchedProperty(std::string_view name) const;

    // ---- For accessors of subclasses: values without notices, and the notices themselves ----
    std::optional<platform::Value> primitiveValue(std::string_view key) const;
    void setPrimitiveValue(std::string_view key, std::optional<platform::Value> value);
    void willAccessValueForKey(std::string_view key) const;
    void didAccessValueForKey(std::string_view key) const;
    void willChangeValueForKey(std::string_view key) { willChange(std::string(key)); }
    void didChangeValueForKey(std::string_view key) { didChange(std::string(key)); }

    // Called on the context's queue once a save that wrote this object has committed. A deleted
    // object still reads its last values here (isDeleted() is true); it must not change the context.
    virtual void didSave() {}

    // ---- Observable ----
    // An attribute's value (null for nil; an archived attribute's null value reads as null too).
    platform::Value valueForKey(const std::string &key) const override;
    // A to-one's destination.
    std::shared_ptr<platform::Observable> objectForKey(const std::string &key) const override;

protected:
    ManagedObject();

private:
    friend class detail::ContextEngine;
    void adoptDependentKeys(std::shared_ptr<const DependentKeyTable> table) {
        shareDependentKeys(std::move(table));
    }
    detail::ObjectState state_;
};

} // namespace Stratyx
