// Values: readers, equality and descriptions.
#include <axrt/value.h>

#include <axrt/object.h>

#include <cmath>
#include <cstdio>

namespace axrt {

// A linear scan using equals, so the integer 1, the double 1.0 and the boolean true are all the
// same key. The pointer refers into entries and may dangle after the next set or erase.
const Value *DictionaryStore::find(const Value &key) const {
    for (const auto &[k, v] : entries)
        if (k.equals(key))
            return &v;
    return nullptr;
}

// Keeps keys unique. An existing key keeps its place and its original key value and only the value
// is replaced, so the order of entries is the order of first insertion.
void DictionaryStore::set(Value key, Value value) {
    for (auto &[k, v] : entries)
        if (k.equals(key)) {
            v = std::move(value);
            return;
        }
    entries.emplace_back(std::move(key), std::move(value));
}

bool DictionaryStore::erase(const Value &key) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->first.equals(key)) {
            // Erasing invalidates the iterator. Returning at once avoids using it again and is
            // enough, since a key occurs only once.
            entries.erase(it);
            return true;
        }
    return false;
}

// Copies of the returned value share this one store, so a change made through one copy is seen
// through the others.
Value Value::arrayOf(std::vector<Value> items, bool isMutable) {
    auto store = std::make_shared<ArrayStore>();
    store->items = std::move(items);
    store->isMutable = isMutable;
    return Value(Storage(std::move(store)));
}

Value Value::dictionaryOf(std::vector<std::pair<Value, Value>> entries, bool isMutable) {
    auto store = std::make_shared<DictionaryStore>();
    // Goes through set rather than taking the vector whole, so duplicates collapse with the last
    // value winning: a=1, b=2, a=3 becomes a=3, b=2.
    for (auto &[k, v] : entries)
        store->set(std::move(k), std::move(v));
    store->isMutable = isMutable;
    return Value(Storage(std::move(store)));
}

Value Value::blockOf(BlockFunction block) {
    // The function sits behind a shared pointer: copying the value doesn't copy the block, and
    // equals can compare blocks by address.
    return Value(Storage(std::make_shared<const BlockFunction>(std::move(block))));
}

// Converts the whole tree, recursing into arrays and dictionaries, so the result shares no
// containers with the source. The switch on kind comes first, which is what allows each optional
// to be dereferenced.
Value Value::fromFoundation(const platform::Value &value) {
    using K = platform::Value::Kind;
    switch (value.kind()) {
    case K::Null:
        return {};
    case K::Boolean:
        return Value(*value.asBool());
    case K::Integer:
        return Value(static_cast<long long>(*value.asInt64()));
    case K::Unsigned:
        return Value(static_cast<unsigned long long>(*value.asUInt64()));
    case K::Real:
        return Value(*value.asDouble());
    case K::Text:
        return Value(*value.asText());
    case K::Binary:
        return Value(*value.asData());
    case K::DateTime:
        return Value(*value.asDate());
    case K::Array: {
        std::vector<Value> items;
        for (const auto &item : *value.asArray())
            items.push_back(fromFoundation(item));
        return arrayOf(std::move(items));
    }
    case K::Dictionary: {
        std::vector<std::pair<Value, Value>> entries;
        for (const auto &[k, v] : *value.asDictionary())
            entries.emplace_back(Value(k), fromFoundation(v));
        return dictionaryOf(std::move(entries));
    }
    }
    return {};
}

// There are three ways to be nil: the Nil kind, a null object pointer, and a weak reference whose
// object is gone. The last means a value can turn nil without being changed itself.
bool Value::isNil() const {
    if (kind() == Kind::WeakObject)
        return std::get<std::weak_ptr<Object>>(v_).expired();
    if (kind() == Kind::Object)
        return std::get<Id>(v_) == nullptr;
    return kind() == Kind::Nil;
}

// Booleans count as numbers, which is why true equals 1.
bool Value::isNumber() const {
    switch (kind()) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::UInt:
    case Kind::Float:
    case Kind::Double:
        return true;
    default:
        return false;
    }
}

// Anything that isn't a number gives 0, strings included: "12" is 0 here, and the string class
// does its own parsing. Integers beyond 2^53 may be rounded.
double Value::doubleValue() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(v_) ? 1 : 0;
    case Kind::Int:
        return static_cast<double>(std::get<int64_t>(v_));
    case Kind::UInt:
        return static_cast<double>(std::get<uint64_t>(v_));
    case Kind::Float:
        return std::get<float>(v_);
    case Kind::Double:
        return std::get<double>(v_);
    default:
        return 0;
    }
}

namespace {
// Saturating, NaN to 0: a host's odd double never becomes undefined behaviour.
int64_t toInt(double d) {
    if (std::isnan(d))
        return 0;
    // This constant is 2^63 as a double. INT64_MAX has no exact double, so the test is against the
    // first value that doesn't fit; the cast below then truncates toward zero, -2.7 to -2.
    if (d >= 9.2233720368547758e18)
        return INT64_MAX;
    if (d <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}
} // namespace

int64_t Value::intValue() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(v_) ? 1 : 0;
    case Kind::Int:
        return std::get<int64_t>(v_);
    case Kind::UInt: {
        uint64_t u = std::get<uint64_t>(v_);
        // An unsigned value above INT64_MAX is clamped instead of wrapping to a negative number.
        return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
    case Kind::Float:
    case Kind::Double:
        return toInt(doubleValue());
    default:
        return 0;
    }
}

uint64_t Value::unsignedValue() const {
    switch (kind()) {
    case Kind::UInt:
        return std::get<uint64_t>(v_);
    case Kind::Float:
    case Kind::Double: {
        double d = doubleValue();
        // Written as a negation so that NaN, which fails every comparison, lands here along with
        // zero and negatives.
        if (!(d > 0))
            return 0;
        // The limit is 2^64, the first double too large for the type.
        return d >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<uint64_t>(d);
    }
    default:
        // A negative integer wraps around: -1 becomes UINT64_MAX. A negative double gives 0
        // instead, in the branch above.
        return static_cast<uint64_t>(intValue());
    }
}

// A number is true unless it equals zero, so 0.5 is true although intValue truncates it to 0.
// Strings, containers and objects are false here, even when not nil.
bool Value::boolValue() const {
    if (isNumber())
        return doubleValue() != 0;
    return false;
}

// Like the readers below, this tests the stored kind and converts nothing: a Rect has no point()
// even though it holds an origin.
std::optional<Point> Value::point() const {
    if (auto *p = std::get_if<Point>(&v_))
        return *p;
    return std::nullopt;
}
std::optional<Size> Value::size() const {
    if (auto *p = std::get_if<Size>(&v_))
        return *p;
    return std::nullopt;
}
std::optional<Rect> Value::rect() const {
    if (auto *p = std::get_if<Rect>(&v_))
        return *p;
    return std::nullopt;
}
std::optional<EdgeInsets> Value::insets() const {
    if (auto *p = std::get_if<EdgeInsets>(&v_))
        return *p;
    return std::nullopt;
}
Sel Value::selector() const {
    if (auto *p = std::get_if<Sel>(&v_))
        return *p;
    return nullptr;
}
Class *Value::classValue() const {
    if (auto *p = std::get_if<Class *>(&v_))
        return *p;
    return nullptr;
}
// Takes a strong reference, also from a weak value, so the object stays alive for as long as the
// caller holds the result.
Id Value::object() const {
    if (auto *p = std::get_if<Id>(&v_))
        return *p;
    if (auto *w = std::get_if<std::weak_ptr<Object>>(&v_))
        return w->lock();
    return nullptr;
}
// Takes no ownership, so the pointer is good only while something else holds the object. Use
// object() to keep it longer.
Object *Value::objectPointer() const {
    if (auto *p = std::get_if<Id>(&v_))
        return p->get();
    if (auto *w = std::get_if<std::weak_ptr<Object>>(&v_))
        return w->lock().get(); // the strong holder keeps it alive past this read
    return nullptr;
}
const std::string *Value::string() const {
    if (auto *p = std::get_if<std::shared_ptr<const std::string>>(&v_))
        return p->get();
    return nullptr;
}
std::string Value::stringOr(std::string_view fallback) const {
    if (const std::string *s = string())
        return *s;
    return std::string(fallback);
}
// The pointer is borrowed from the shared store and is not const, so a const Value still gives
// write access, and writing changes each copy of the value.
ArrayStore *Value::array() const {
    if (auto *p = std::get_if<std::shared_ptr<ArrayStore>>(&v_))
        return p->get();
    return nullptr;
}
DictionaryStore *Value::dictionary() const {
    if (auto *p = std::get_if<std::shared_ptr<DictionaryStore>>(&v_))
        return p->get();
    return nullptr;
}
std::optional<platform::Date> Value::date() const {
    if (auto *p = std::get_if<platform::Date>(&v_))
        return *p;
    return std::nullopt;
}
const platform::Data *Value::data() const {
    if (auto *p = std::get_if<std::shared_ptr<const platform::Data>>(&v_))
        return p->get();
    return nullptr;
}
const BlockFunction *Value::blockValue() const {
    if (auto *p = std::get_if<std::shared_ptr<const BlockFunction>>(&v_))
        return p->get();
    return nullptr;
}

// The order of the tests matters: numbers first, so different number kinds can match; then nil in
// its several forms; then objects by address; and only then must the kinds agree.
bool Value::equals(const Value &other) const {
    if (isNumber() && other.isNumber()) {
        if ((kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Bool) &&
            (other.kind() == Kind::Int || other.kind() == Kind::UInt || other.kind() == Kind::Bool))
            return intValue() == other.intValue() && unsignedValue() == other.unsignedValue();
        return doubleValue() == other.doubleValue();
    }
    if (isNil() || other.isNil())
        return isNil() && other.isNil();
    if (isObject() && other.isObject())
        return objectPointer() == other.objectPointer();
    if (kind() != other.kind())
        return false;
    // The kinds are equal from here on, so a reader that works on this value works on the other
    // too.
    switch (kind()) {
    case Kind::String:
        return *string() == *other.string();
    case Kind::Array: {
        const auto &a = array()->items, &b = other.array()->items;
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!a[i].equals(b[i]))
                return false;
        return true;
    }
    case Kind::Dictionary: {
        const auto &a = *dictionary(), &b = *other.dictionary();
        // Equal sizes and unique keys make a one-way search enough: if each key of a is found in
        // b, b has none left over. The order of entries doesn't count.
        if (a.entries.size() != b.entries.size())
            return false;
        for (const auto &[k, v] : a.entries) {
            const Value *w = b.find(k);
            if (!w || !v.equals(*w))
                return false;
        }
        return true;
    }
    case Kind::Data:
        return *data() == *other.data();
    case Kind::Block:
        // Blocks are equal only when they share one stored function; two blocks made separately
        // differ even with the same body.
        return blockValue() == other.blockValue();
    case Kind::Point:
        return *point() == *other.point();
    case Kind::Size:
        return *size() == *other.size();
    case Kind::Rect:
        return *rect() == *other.rect();
    case Kind::Insets:
        return *insets() == *other.insets();
    case Kind::Selector:
        return selector() == other.selector();
    case Kind::Class:
        return classValue() == other.classValue();
    case Kind::Date:
        return *date() == *other.date();
    default:
        return false;
    }
}

namespace {
std::string number(double d) {
    // Whole numbers below 1e15 in size print without a fraction or exponent: 3.0 gives "3" and 2.5
    // gives "2.5". The bound also keeps the cast within range, while 1e15 itself prints as
    // "1e+15".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return std::to_string(static_cast<long long>(d));
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    return buffer;
}
// "{a, b, ...}" (built in place: GCC 12 misreads the temporaries of "{" + text + "}" as overlapping).
std::string braced(std::initializer_list<std::string> parts) {
    std::string s(1, '{');
    for (const std::string &part : parts) {
        // A size above 1 means something already follows the opening brace, so a separator is due.
        if (s.size() > 1)
            s += ", ";
        s += part;
    }
    s += '}';
    return s;
}
std::string geometry(double a, double b) { return braced({number(a), number(b)}); }
} // namespace

// Recurses through containers. A nil value anywhere inside prints as "(null)".
std::string Value::description() const {
    switch (kind()) {
    case Kind::Nil:
        return "(null)";
    case Kind::Bool:
        return std::get<bool>(v_) ? "1" : "0";
    case Kind::Int:
        return std::to_string(std::get<int64_t>(v_));
    case Kind::UInt:
        return std::to_string(std::get<uint64_t>(v_));
    case Kind::Float:
    case Kind::Double:
        return number(doubleValue());
    case Kind::Point:
        return geometry(point()->x, point()->y);
    case Kind::Size:
        return geometry(size()->width, size()->height);
    case Kind::Rect:
        // The two pairs nest: origin 0, 0 with size 100 by 50 gives "{{0, 0}, {100, 50}}".
        return braced({geometry(rect()->origin.x, rect()->origin.y),
                       geometry(rect()->size.width, rect()->size.height)});
    case Kind::Insets: {
        EdgeInsets e = *insets();
        return braced({number(e.top), number(e.left), number(e.bottom), number(e.right)});
    }
    case Kind::Selector:
        return selector() ? selector()->name : "(null)";
    case Kind::Class:
        return classValue() ? classValue()->name() : "(null)";
    case Kind::Object:
    case Kind::WeakObject: {
        // Held strongly while the class name is read, because a weak target could otherwise go
        // away in between.
        Id o = object();
        return o ? "<" + o->isa()->name() + ">" : "(null)";
    }
    case Kind::String:
        // Returned without quotes or escapes, so the string 1 and the number 1 look the same
        // inside a container's description.
        return *string();
    case Kind::Array: {
        std::string s = "(";
        const auto &items = array()->items;
        for (size_t i = 0; i < items.size(); ++i)
            s += (i ? ", " : "") + items[i].description();
        return s + ")";
    }
    case Kind::Dictionary: {
        std::string s = "{";
        bool first = true;
        for (const auto &[k, v] : dictionary()->entries) {
            // Entries appear in insertion order, as in "{a = 1; b = 2}", so equal dictionaries can
            // have different descriptions.
            s += (first ? "" : "; ") + k.description() + " = " + v.description();
            first = false;
        }
        return s + "}";
    }
    case Kind::Date:
        return number(date()->secondsSinceReferenceDate);
    case Kind::Data:
        return std::to_string(data()->size()).insert(0, 1, '<') + " bytes>";
    case Kind::Block:
        return "<block>";
    }
    return {};
}

} // namespace axrt
