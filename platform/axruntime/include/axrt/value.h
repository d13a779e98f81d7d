// Value: what a host variable, argument or answer holds in the object runtime. Scalars (booleans,
// signed and unsigned integers, single and double floats), geometry (points, sizes, rectangles,
// insets), selectors, classes, objects held strongly or weakly, strings, arrays and dictionaries,
// dates, data and blocks.
//
// Invariants:
// - Strings, arrays and dictionaries are shared: copying a Value copies a reference. Arrays and
//   dictionaries made mutable may be changed through any copy (the host's mutable collections);
//   strings never change.
// - A weak object reads as nil once its object is gone.
// - The numeric readers convert between every numeric kind and booleans; anything else reads 0.
//   Nothing here throws.
#pragma once

#include <Panelry/geometry.h>

#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace axrt {

using Panelry::EdgeInsets;
using Panelry::Point;
using Panelry::Rect;
using Panelry::Size;

class Object;
class Class;
struct SelectorData;
using Sel = const SelectorData *;
using Id = std::shared_ptr<Object>;
class Value;

struct ArrayStore {
    std::vector<Value> items;
    bool isMutable = false;
};

struct DictionaryStore {
    // Entries in insertion order; keys compare by value (Value::equals).
    std::vector<std::pair<Value, Value>> entries;
    bool isMutable = false;
    const Value *find(const Value &key) const;
    void set(Value key, Value value);
    bool erase(const Value &key);
};

using BlockFunction = std::function<Value(std::span<const Value> args)>;

class Value {
public:
    enum class Kind {
        Nil,
        Bool,
        Int,
        UInt,
        Float,
        Double,
        Point,
        Size,
        Rect,
        Insets,
        Selector,
        Class,
        Object,
        WeakObject,
        String,
        Array,
        Dictionary,
        Date,
        Data,
        Block
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<int64_t>(i)) {}
    Value(long i) : v_(static_cast<int64_t>(i)) {}
    Value(long long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
    Value(unsigned long u) : v_(static_cast<uint64_t>(u)) {}
    Value(unsigned long long u) : v_(static_cast<uint64_t>(u)) {}
    Value(float f) : v_(f) {}
    Value(double d) : v_(d) {}
    Value(Point p) : v_(p) {}
    Value(Size s) : v_(s) {}
    Value(Rect r) : v_(r) {}
    Value(EdgeInsets e) : v_(e) {}
    Value(Sel s) : v_(s) {}
    Value(Class *c) : v_(c) {}
    Value(Id object) : v_(std::move(object)) {}
    template <typename T, typename = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> object) : v_(Id(std::move(object))) {}
    Value(const char *s) : v_(std::make_shared<const std::string>(s)) {}
    Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
    Value(std::string_view s) : v_(std::make_shared<const std::string>(s)) {}
    Value(platform::Date d) : v_(d) {}
    Value(platform::Data d) : v_(std::make_shared<const platform::Data>(std::move(d))) {}
    // Any other pointer would silently become a boolean.
    template <typename T> Value(T *) = delete;

    static Value weak(const Id &object) { return Value(Storage(std::weak_ptr<Object>(object))); }
    // A new array or dictionary (mutable when asked).
    static Value arrayOf(std::vector<Value> items = {}, bool isMutable = false);
    static Value dictionaryOf(std::vector<std::pair<Value, Value>> entries = {}, bool isMutable = false);
    static Value blockOf(BlockFunction block);
    // From a foundation value: text, numbers, dates, data, arrays and dictionaries alike.
    static Value fromFoundation(const platform::Value &value);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNil() const;
    bool isNumber() const; // booleans, integers and floats
    bool isString() const { return kind() == Kind::String; }
    bool isObject() const { return kind() == Kind::Object || kind() == Kind::WeakObject; }

    // ---- Readers ----
    bool boolValue() const;
    int64_t intValue() const;
    uint64_t unsignedValue() const;
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    std::optional<Point> point() const;
    std::optional<Size> size() const;
    std::optional<Rect> rect() const;
    std::optional<EdgeInsets> insets() const;
    Sel selector() const;
    Class *classValue() const;
    // The object (a weak reference locked), or nullptr.
    Id object() const;
    Object *objectPointer() const;
    const std::string *string() const;
    // The string, or `fallback` for anything else.
    std::string stringOr(std::string_view fallback = {}) const;
    ArrayStore *array() const;
    DictionaryStore *dictionary() const;
    std::optional<platform::Date> date() const;
    const platform::Data *data() const;
    const BlockFunction *blockValue() const;

    // Equal values: numbers by value, strings, dates, geometry and collections by content, objects,
    // classes, selectors and blocks by identity.
    bool equals(const Value &other) const;
    // A short text for logs and joins: numbers as written, strings as they are, objects by class.
    std::string description() const;

private:
    using Storage =
        std::variant<std::monostate, bool, int64_t, uint64_t, float, double, Point, Size, Rect, EdgeInsets,
                     Sel, Class *, Id, std::weak_ptr<Object>, std::shared_ptr<const std::string>,
                     std::shared_ptr<ArrayStore>, std::shared_ptr<DictionaryStore>, platform::Date,
                     std::shared_ptr<const platform::Data>, std::shared_ptr<const BlockFunction>>;
    explicit Value(Storage s) : v_(std::move(s)) {}
    Storage v_;
};

using Values = std::vector<Value>;

} // namespace axrt
