// The schema of a store, described in C++: entities with typed attributes, relationships with inverses
// and delete rules, fetch-request templates and fetched properties.
//
// Invariants: a model is a plain value; copying it gives the mutable copy that is patched (fetched
// properties added) before a coordinator uses it. A coordinator validates and then freezes its own
// copy, so later edits of the caller's model never reach an open store. Names of entities and
// properties are identifiers ([A-Za-z_][A-Za-z0-9_]*, not starting with "Z_"); they become SQL
// identifiers, so validate() rejects anything else with an invalid-argument exception.
#pragma once

#include <Stratyx/fetch_request.h>

#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Stratyx {

class ManagedObject;

enum class AttributeType { Boolean, Integer16, Integer32, Integer64, Double, String, Date, Binary, Archived };

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
};

enum class DeleteRule { Nullify, Cascade };

struct RelationshipDescription {
    std::string name;
    std::string destinationEntity;
    std::string inverseName; // empty: no inverse
    bool toMany = false;
    bool ordered = false; // to-many only: kept in insertion order, read back as an array
    DeleteRule deleteRule = DeleteRule::Nullify;
};

// A property whose value is the result of a fetch: the template's variables FETCH_SOURCE (the object
// asked) and FETCHED_PROPERTY.userInfo.<key> (this description's user info) are filled in.
struct FetchedPropertyDescription {
    std::string name;
    platform::Value::Dictionary userInfo;
    FetchRequest fetchRequest;
};

class EntityDescription {
public:
    EntityDescription() = default;
    explicit EntityDescription(std::string name) : name_(std::move(name)) {}

    const std::string &name() const { return name_; }

    // Makes the objects of this entity, so that a program's own subclass of ManagedObject comes back
    // from inserts and fetches. Without one, plain ManagedObjects are made.
    using ObjectFactory = std::function<std::shared_ptr<ManagedObject>()>;
    EntityDescription &setObjectFactory(ObjectFactory factory);
    const ObjectFactory &objectFactory() const { return factory_; }

    EntityDescription &addAttribute(std::string name, AttributeType type);
    EntityDescription &addRelationship(RelationshipDescription relationship);
    EntityDescription &addFetchedProperty(FetchedPropertyDescription property);
    // Change notices of `key` also fire when any of `keyPaths` changes ("uploadTask.bytesToUpload").
    EntityDescription &addDependentKey(std::string key, std::vector<std::string> keyPaths);

    const std::vector<AttributeDescription> &attributes() const { return attributes_; }
    const std::vector<RelationshipDescription> &relationships() const { return relationships_; }
    const std::vector<FetchedPropertyDescription> &fetchedProperties() const { return fetchedProperties_; }
    const std::map<std::string, std::vector<std::string>> &dependentKeys() const { return dependentKeys_; }

    const AttributeDescription *attribute(std::string_view name) const;
    const RelationshipDescription *relationship(std::string_view name) const;
    const FetchedPropertyDescription *fetchedProperty(std::string_view name) const;
    // Index of a property among attributes() or relationships(), or -1.
    int attributeIndex(std::string_view name) const;
    int relationshipIndex(std::string_view name) const;

    // A name's length and first eight bytes: most lookups among a few dozen names end on these.
    struct NameKey {
        size_t size = 0;
        uint64_t head = 0;
        static NameKey of(std::string_view name);
        bool operator==(const NameKey &) const = default;
    };

private:
    std::string name_;
    std::vector<AttributeDescription> attributes_;
    std::vector<RelationshipDescription> relationships_;
    std::vector<NameKey> attributeKeys_;    // by attribute index
    std::vector<NameKey> relationshipKeys_; // by relationship index
    std::vector<FetchedPropertyDescription> fetchedProperties_;
    std::map<std::string, std::vector<std::string>> dependentKeys_;
    ObjectFactory factory_;
};

class ManagedObjectModel {
public:
    EntityDescription &addEntity(EntityDescription entity);
    const std::vector<EntityDescription> &entities() const { return entities_; }
    const EntityDescription *entity(std::string_view name) const;
    EntityDescription *entity(std::string_view name);
    int entityIndex(std::string_view name) const;

    void setFetchRequestTemplate(std::string name, FetchRequest request);
    // A copy of the stored template, or none.
    std::optional<FetchRequest> fetchRequestTemplate(std::string_view name) const;
    // The template with its variables replaced; variables left unset stay variables.
    std::optional<FetchRequest> fetchRequestFromTemplate(std::string_view name,
                                                         const platform::Value::Dictionary &variables) const;

    // Throws the invalid-argument exception when a name is not an identifier, a destination or an
    // inverse does not exist, or an inverse does not point back.
    void validate() const;
    // A 32-bit hash of what shapes the file: entities, attributes and their types, relationships with
    // destinations, inverses, cardinality, ordering and delete rules. Templates, fetched properties and
    // dependent keys are left out.
    uint32_t versionHash() const;

private:
    std::vector<EntityDescription> entities_;
    std::map<std::string, FetchRequest, std::less<>> templates_;
};

} // namespace Stratyx
