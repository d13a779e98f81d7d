// The model: lookups, validation of names and inverses, and the version hash written into the file.
// The hash reads a canonical text of the model so that property order in code does not change it.
#include <Stratyx/model.h>

#include "invalid_argument.h"

#include <algorithm>
#include <cstring>

namespace Stratyx {

namespace {

// Builds up entity descriptions, finds their parts by name, checks the finished model and
// condenses it into a hash. Lookups are linear scans that return a position or -1; attributes and
// relationships go through a parallel list of compact name keys, so most mismatches cost no string
// comparison. The add methods store without checking, so validate has to run once all entities are
// in, since relationships may name entities added later. Templates are handed out as copies, with
// variables filled in on request.
template <typename T> int indexOf(const std::vector<T> &items, std::string_view name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// `keys` must run parallel to `items`. Size and first eight bytes settle names of up to eight
// characters; longer ones need the full comparison. "createdAt" and "createdAs", for instance,
// have equal keys (size 9, head "createdA") and differ only in the string.
template <typename T>
int indexOf(const std::vector<T> &items, const std::vector<EntityDescription::NameKey> &keys,
            std::string_view name) {
    const auto key = EntityDescription::NameKey::of(name);
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key && (name.size() <= 8 || items[i].name == name))
            return static_cast<int>(i);
    return -1;
}

// Accepts ASCII letters, digits and underscores, with no digit in front, whatever the locale.
// "item2" passes; "2item", the empty name and "Z_item" do not, while "z_item" does, as the prefix
// test is case-sensitive.
bool isIdentifier(std::string_view name) {
    if (name.empty() || name.starts_with("Z_"))
        return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(name[0]))
        return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// These words go into the text that versionHash reads, so rewording one changes the hash of each
// model that uses the type.
const char *typeName(AttributeType type) {
    switch (type) {
    case AttributeType::Boolean:
        return "bool";
    case AttributeType::Integer16:
        return "int16";
    case AttributeType::Integer32:
        return "int32";
    case AttributeType::Integer64:
        return "int64";
    case AttributeType::Double:
        return "double";
    case AttributeType::String:
        return "string";
    case AttributeType::Date:
        return "date";
    case AttributeType::Binary:
        return "binary";
    case AttributeType::Archived:
        return "archived";
    }
    return "?";
}

} // namespace

EntityDescription &EntityDescription::setObjectFactory(ObjectFactory factory) {
    factory_ = std::move(factory);
    return *this;
}

EntityDescription::NameKey EntityDescription::NameKey::of(std::string_view name) {
    // Built in a register: a copy of fewer than eight bytes into memory, read back at once as one
    // word, would stall the load on the partial stores.
    NameKey key{name.size(), 0};
    if (name.size() >= 8) {
        // Copies the bytes in the machine's own order, which need not match the shifts below. That
        // does no harm, because keys are equal only at equal size, and names of one size take the
        // same branch.
        std::memcpy(&key.head, name.data(), 8);
    } else {
        // Puts the first character in the lowest byte: "ab" gives size 2 and head 0x6261. The cast
        // to unsigned char keeps bytes above 0x7f from spreading a sign into the higher ones.
        for (size_t i = 0; i < name.size(); ++i)
            key.head |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    }
    return key;
}

EntityDescription &EntityDescription::addAttribute(std::string name, AttributeType type) {
    // Taken before the name is moved away on the next line. Both lists must grow together, since
    // indexOf pairs them by position.
    attributeKeys_.push_back(NameKey::of(name));
    attributes_.push_back({std::move(name), type});
    return *this;
}

EntityDescription &EntityDescription::addRelationship(RelationshipDescription relationship) {
    relationshipKeys_.push_back(NameKey::of(relationship.name));
    relationships_.push_back(std::move(relationship));
    return *this;
}

EntityDescription &EntityDescription::addFetchedProperty(FetchedPropertyDescription property) {
    fetchedProperties_.push_back(std::move(property));
    return *this;
}

// Repeated calls for one key add to its paths instead of replacing them.
EntityDescription &EntityDescription::addDependentKey(std::string key, std::vector<std::string> keyPaths) {
    auto &paths = dependentKeys_[std::move(key)];
    paths.insert(paths.end(), keyPaths.begin(), keyPaths.end());
    return *this;
}

// The pointer leads into the vector of attributes, so a later addAttribute may leave it dangling.
const AttributeDescription *EntityDescription::attribute(std::string_view name) const {
    int i = attributeIndex(name);
    return i < 0 ? nullptr : &attributes_[static_cast<size_t>(i)];
}

const RelationshipDescription *EntityDescription::relationship(std::string_view name) const {
    int i = relationshipIndex(name);
    return i < 0 ? nullptr : &relationships_[static_cast<size_t>(i)];
}

const FetchedPropertyDescription *EntityDescription::fetchedProperty(std::string_view name) const {
    int i = indexOf(fetchedProperties_, name);
    return i < 0 ? nullptr : &fetchedProperties_[static_cast<size_t>(i)];
}

int EntityDescription::attributeIndex(std::string_view name) const {
    return indexOf(attributes_, attributeKeys_, name);
}
int EntityDescription::relationshipIndex(std::string_view name) const {
    return indexOf(relationships_, relationshipKeys_, name);
}

// Returns the stored entity, not the argument, so further calls on the result change the model
// itself.
EntityDescription &ManagedObjectModel::addEntity(EntityDescription entity) {
    entities_.push_back(std::move(entity));
    return entities_.back();
}

int ManagedObjectModel::entityIndex(std::string_view name) const {
    for (size_t i = 0; i < entities_.size(); ++i)
        if (entities_[i].name() == name)
            return static_cast<int>(i);
    return -1;
}

const EntityDescription *ManagedObjectModel::entity(std::string_view name) const {
    int i = entityIndex(name);
    return i < 0 ? nullptr : &entities_[static_cast<size_t>(i)];
}

EntityDescription *ManagedObjectModel::entity(std::string_view name) {
    int i = entityIndex(name);
    return i < 0 ? nullptr : &entities_[static_cast<size_t>(i)];
}

void ManagedObjectModel::setFetchRequestTemplate(std::string name, FetchRequest request) {
    templates_[std::move(name)] = std::move(request);
}

std::optional<FetchRequest> ManagedObjectModel::fetchRequestTemplate(std::string_view name) const {
    auto it = templates_.find(name);
    if (it == templates_.end())
        return std::nullopt;
    return it->second;
}

std::optional<FetchRequest>
ManagedObjectModel::fetchRequestFromTemplate(std::string_view name,
                                             const platform::Value::Dictionary &variables) const {
    // Already a copy, so filling in the variables leaves the stored template as it was. An unknown
    // name passes through as nullopt.
    auto request = fetchRequestTemplate(name);
    if (request && request->predicate) {
        std::map<std::string, Operand, std::less<>> operands;
        for (const auto &[key, value] : variables)
            operands.emplace(key, Operand(value));
        request->predicate = request->predicate->substituting(operands);
    }
    return request;
}

// Throws at the first broken rule. Inverses are looked up across entities, so the model must be
// complete by now.
void ManagedObjectModel::validate() const {
    for (const auto &entity : entities_) {
        if (!isIdentifier(entity.name()))
            detail::invalidArgument("entity name is not an identifier: \"" + entity.name() + "\"");
        // Attributes and relationships share one list because resolveKeyPath looks a key up among
        // both, attributes first: an equal name would hide the relationship.
        std::vector<std::string> names;
        for (const auto &a : entity.attributes())
            names.push_back(a.name);
        for (const auto &r : entity.relationships())
            names.push_back(r.name);
        for (const auto &n : names)
            if (!isIdentifier(n))
                detail::invalidArgument("property name is not an identifier: " + entity.name() + "." + n);
        // Sorting puts equal names side by side, which is all adjacent_find can detect.
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end())
            detail::invalidArgument("duplicate property name in entity " + entity.name());
        for (const auto &r : entity.relationships()) {
            const EntityDescription *destination = this->entity(r.destinationEntity);
            if (!destination)
                detail::invalidArgument("unknown destination " + r.destinationEntity + " of " +
                                        entity.name() + "." + r.name);
            if (r.ordered && !r.toMany)
                detail::invalidArgument("a to-one cannot be ordered: " + entity.name() + "." + r.name);
            // A relationship may be one-sided; only a named inverse has to agree.
            if (r.inverseName.empty())
                continue;
            // If Book.author leads to Author with inverse "books", then Author.books must exist,
            // lead to Book and name "author" as its inverse.
            const RelationshipDescription *inverse = destination->relationship(r.inverseName);
            if (!inverse || inverse->destinationEntity != entity.name() || inverse->inverseName != r.name)
                detail::invalidArgument("inverse of " + entity.name() + "." + r.name +
                                        " does not point back");
        }
    }
    // entityIndex returns the first match, so a second "Book" at position 3 finds the one at
    // position 1, and the difference reveals it.
    for (size_t i = 0; i < entities_.size(); ++i)
        if (entityIndex(entities_[i].name()) != static_cast<int>(i))
            detail::invalidArgument("duplicate entity " + entities_[i].name());
}

// Covers entity names, attributes and relationships. Fetched properties, dependent keys and
// templates are left out, so changing those keeps the hash.
uint32_t ManagedObjectModel::versionHash() const {
    std::vector<std::string> parts;
    for (const auto &entity : entities_) {
        std::vector<std::string> properties;
        for (const auto &a : entity.attributes())
            properties.push_back("a:" + a.name + ":" + typeName(a.type));
        for (const auto &r : entity.relationships())
            properties.push_back("r:" + r.name + ":" + r.destinationEntity + ":" + r.inverseName + ":" +
                                 (r.toMany ? "many" : "one") + ":" + (r.ordered ? "ordered" : "set") + ":" +
                                 (r.deleteRule == DeleteRule::Cascade ? "cascade" : "nullify"));
        std::sort(properties.begin(), properties.end());
        // An entity reads, for example,
        // "e:Book|a:title:string|r:author:Author:books:one:set:nullify". Changing this layout
        // changes the hash of existing models.
        std::string text = "e:" + entity.name();
        for (const auto &p : properties)
            text += "|" + p;
        parts.push_back(std::move(text));
    }
    // The second sort makes the order in which entities were added irrelevant, as the first does
    // for properties.
    std::sort(parts.begin(), parts.end());
    uint32_t hash = 2166136261u; // FNV-1a
    for (const auto &part : parts)
        for (char c : part + "\n") {
            // Without the cast, a char above 0x7f would be sign-extended where char is signed, and
            // the hash would differ between platforms.
            hash ^= static_cast<uint8_t>(c);
            hash *= 16777619u;
        }
    return hash;
}

} // namespace Stratyx
