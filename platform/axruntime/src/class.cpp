// Selectors, classes and objects.
#include <axrt/object.h>

#include <atomic>
#include <mutex>

namespace axrt {

namespace {
// Selectors are interned so that one name has one address, and classes key their method tables by
// that address. A lookup walks from a class up its superclasses and caches the outcome, misses
// included. Adding or removing a method raises this counter, and a class whose cache was filled
// under another count empties it at its next lookup. One counter serves all classes because a
// change in a superclass alters what its subclasses find. Variables are numbered slots that
// continue after the superclass's, and an object keeps its values in a vector indexed by slot.
std::atomic<uint64_t> tableGeneration{1};
} // namespace

namespace {
// Looked up by the name's view: a send by name makes no string.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
} // namespace

Sel sel(std::string_view name) {
    // Never freed: selectors are compared by address for the life of the process.
    static auto *mutex = new std::mutex;
    static auto *table =
        new std::unordered_map<std::string, std::unique_ptr<SelectorData>, NameHash, std::equal_to<>>;
    std::lock_guard lock(*mutex);
    auto it = table->find(name);
    if (it != table->end())
        return it->second.get();
    auto data = std::make_unique<SelectorData>();
    data->name = std::string(name);
    // One argument per colon: "setValue:forKey:" counts 2, "title" counts 0.
    for (char c : name)
        data->argumentCount += c == ':';
    Sel s = data.get();
    table->emplace(data->name, std::move(data));
    return s;
}

void methodTablesChanged() { tableGeneration.fetch_add(1, std::memory_order_relaxed); }

// The first slot is fixed here, so a superclass needs its variables before a subclass is made, or
// their slots would overlap. With a superclass slotCount() of 3, the second variable added here
// gets slot 3 + 1 = 4.
Class::Class(std::string name, Class *superclass)
    : name_(std::move(name)), super_(superclass), firstSlot_(superclass ? superclass->slotCount() : 0) {}

bool Class::isSubclassOf(const Class *other) const {
    for (const Class *c = this; c; c = c->super_)
        if (c == other)
            return true;
    return false;
}

void Class::addMethod(Side side, std::string_view selector, std::string types, Imp imp) {
    auto method = std::make_shared<Method>();
    method->selector = sel(selector);
    method->types = std::move(types);
    method->imp = std::move(imp);
    method->owner = this;
    putMethod(side, std::move(method));
}

void Class::putMethod(Side side, MethodRef method) {
    methods_[static_cast<int>(side)][method->selector] = std::move(method);
    methodTablesChanged();
}

MethodRef Class::ownMethod(Side side, Sel selector) const {
    const auto &table = methods_[static_cast<int>(side)];
    auto it = table.find(selector);
    return it == table.end() ? nullptr : it->second;
}

const std::unordered_map<Sel, MethodRef> &Class::ownMethods(Side side) const {
    return methods_[static_cast<int>(side)];
}

bool Class::removeOwnMethod(Side side, Sel selector) {
    bool removed = methods_[static_cast<int>(side)].erase(selector) > 0;
    // The caches hold plain pointers to methods the tables own, so they must be invalidated once
    // an entry is erased.
    if (removed)
        methodTablesChanged();
    return removed;
}

const Method *Class::lookup(Side side, Sel selector) const {
    const int s = static_cast<int>(side);
    const uint64_t generation = tableGeneration.load(std::memory_order_relaxed);
    if (cacheGeneration_ != generation) {
        cache_[0].clear();
        cache_[1].clear();
        cacheGeneration_ = generation;
    }
    auto &cache = cache_[s];
    if (auto it = cache.find(selector); it != cache.end())
        return it->second;
    const Method *found = nullptr;
    for (const Class *c = this; c && !found; c = c->super_) {
        const auto &table = c->methods_[s];
        if (auto it = table.find(selector); it != table.end())
            found = it->second.get();
    }
    // A null result is cached too, so asking again for a selector the class lacks does not repeat
    // the walk.
    cache.emplace(selector, found);
    return found;
}

void Class::addIvar(std::string name, std::string type, bool weak) {
    Ivar ivar{std::move(name), std::move(type), weak, firstSlot_ + ivars_.size()};
    ivars_.push_back(std::move(ivar));
}

const Ivar *Class::ivar(std::string_view name) const {
    for (const Class *c = this; c; c = c->super_)
        for (const Ivar &i : c->ivars_)
            if (i.name == name)
                return &i;
    return nullptr;
}

bool Class::conformsTo(std::string_view protocol) const {
    for (const Class *c = this; c; c = c->super_)
        if (c->protocols_.count(std::string(protocol)))
            return true;
    return false;
}

Value AssociatedValues::get(const std::string &key) const {
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

void AssociatedValues::set(const std::string &key, Value value) {
    // Nil is never stored: setting it removes the key, and get answers nil for a missing key.
    if (value.isNil())
        values_.erase(key);
    else
        values_[key] = std::move(value);
}

Id Class::makeInstance() {
    // The nearest allocator up the chain is used, but it receives this class, so an inherited
    // allocator still builds an instance of the class that was asked. Its result is returned as it
    // is; bindSelf is called here only for plain objects.
    for (Class *c = this; c; c = c->super_)
        if (c->allocator_)
            return c->allocator_(this);
    auto object = std::make_shared<Object>(this);
    object->bindSelf(object);
    return object;
}

Object::Object(Class *cls) : isa_(cls), slots_(cls->slotCount()) {}

Object::~Object() = default;

Value Object::ivar(std::string_view name) const {
    const Ivar *i = isa_->ivar(name);
    // An object's slots are sized when it is made, so a variable added to its class later has no
    // slot yet and reads as nil until setIvar grows the vector.
    if (!i || i->slot >= slots_.size())
        return {};
    const Value &v = slots_[i->slot];
    // A weak variable is handed out as a strong reference, so the object cannot go away while the
    // caller uses the answer.
    return v.kind() == Value::Kind::WeakObject ? Value(v.object()) : v;
}

bool Object::setIvar(std::string_view name, Value value) {
    const Ivar *i = isa_->ivar(name);
    if (!i)
        return false;
    if (i->slot >= slots_.size())
        slots_.resize(i->slot + 1);
    slots_[i->slot] =
        i->weak && value.kind() == Value::Kind::Object ? Value::weak(value.object()) : std::move(value);
    return true;
}

} // namespace axrt
