// Key-value reading and the safe reads.
#include <axrt/keys.h>

#include <foundation/error.h>

namespace axrt {

namespace {

// Reads and writes values by name on objects, classes and dictionaries. Reading goes through
// lookupKey, which keeps "nothing answers this key" (no value) apart from "the answer is nil". The
// strict functions raise an undefined-key exception in the first case; the safe ones turn it, and
// whatever is thrown on the way, into nil. The typed safe readers then convert that answer, so a
// failed read ends as false or zero.
std::string capitalized(std::string_view key) {
    std::string s(key);
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// An accessor: a method without arguments that answers something.
bool isAccessor(const Value &receiver, Sel s) {
    // A key that contains a colon names a method with arguments, and none are at hand here, so it
    // is not called.
    return s->argumentCount == 0 && respondsToSelector(receiver, s);
}

// The answer for a key, or none when nothing answers it.
std::optional<Value> lookupKey(const Value &receiver, std::string_view key) {
    // This is an answer of nil, not a missing key, so even valueForKey does not raise on a nil
    // receiver or an empty key.
    if (receiver.isNil() || key.empty())
        return Value();
    // A dictionary is answered from its entries alone: a missing entry is nil, and its methods are
    // not tried.
    if (DictionaryStore *d = receiver.dictionary()) {
        const Value *v = d->find(Value(key));
        return v ? *v : Value();
    }
    if (Sel s = sel(key); isAccessor(receiver, s))
        return send(receiver, s);
    // The order decides which source wins: for "hidden" it is the method hidden, then isHidden,
    // then the variable _hidden, then hidden.
    if (Sel s = sel("is" + capitalized(key)); isAccessor(receiver, s))
        return send(receiver, s);
    if (Object *o = receiver.objectPointer()) {
        std::string underscored(1, '_');
        underscored += key;
        if (o->hasIvar(underscored))
            return o->ivar(underscored);
        if (o->hasIvar(key))
            return o->ivar(key);
    }
    return std::nullopt;
}

[[noreturn]] void undefinedKey(const Value &receiver, std::string_view key) {
    platform::raise(kUndefinedKeyException, "[" + classNameOf(receiver) +
                                                " valueForUndefinedKey:]: not key value coding-compliant for "
                                                "the key " +
                                                std::string(key));
}

template <typename F> auto guarded(F f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        // The empty braces build the default of the callable's result type, which for Value is
        // nil.
        return {};
    }
}

} // namespace

Value valueForKey(const Value &receiver, std::string_view key) {
    if (auto v = lookupKey(receiver, key))
        return *v;
    undefinedKey(receiver, key);
}

Value valueForKeyPath(const Value &receiver, std::string_view keyPath) {
    Value current = receiver;
    size_t start = 0;
    while (true) {
        size_t dot = keyPath.find('.', start);
        // For "chart.title" the first round reads "chart" (dot at 5) and the next starts at 6 and
        // reads "title". A nil in the middle carries through to a nil result without raising.
        current =
            valueForKey(current, keyPath.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return current;
        start = dot + 1;
    }
}

void setValueForKey(const Value &receiver, std::string_view key, Value value) {
    if (receiver.isNil())
        return;
    // Only a mutable dictionary takes the entry directly; an immutable one goes on to the setter
    // test and raises if there is no setter.
    if (DictionaryStore *d = receiver.dictionary(); d && d->isMutable) {
        d->set(Value(key), std::move(value));
        return;
    }
    if (Sel s = sel("set" + capitalized(key) + ":"); respondsToSelector(receiver, s)) {
        send(receiver, s, std::move(value));
        return;
    }
    if (Object *o = receiver.objectPointer()) {
        std::string underscored(1, '_');
        underscored += key;
        // The value is copied, not moved, into the first call, because the second still needs it
        // when no variable with the underscore is declared.
        if (o->setIvar(underscored, value) || o->setIvar(key, value))
            return;
    }
    undefinedKey(receiver, key);
}

Value safeValueForKey(const Value &receiver, std::string_view key) {
    // The lookup runs inside the guard, so an accessor that throws also reads as nil.
    return guarded([&] { return lookupKey(receiver, key).value_or(Value()); });
}

Value safeValueForKeyPath(const Value &receiver, std::string_view keyPath) {
    return guarded([&] {
        Value current = receiver;
        size_t start = 0;
        while (true) {
            size_t dot = keyPath.find('.', start);
            auto part = keyPath.substr(start, dot == std::string_view::npos ? dot : dot - start);
            current = lookupKey(current, part).value_or(Value());
            // Stopping at the first nil gives the result the remaining parts would give, since a
            // lookup on nil is nil.
            if (dot == std::string_view::npos || current.isNil())
                return current;
            start = dot + 1;
        }
    });
}

bool safeBoolForKey(const Value &receiver, std::string_view key) {
    // A key nothing answers reads as false, just like a stored false; use safeValueForKey where
    // the two must be told apart.
    return safeValueForKey(receiver, key).boolValue();
}
int64_t safeIntegerForKey(const Value &receiver, std::string_view key) {
    return safeValueForKey(receiver, key).intValue();
}
uint64_t safeUnsignedIntegerForKey(const Value &receiver, std::string_view key) {
    return safeValueForKey(receiver, key).unsignedValue();
}
float safeFloatForKey(const Value &receiver, std::string_view key) {
    return safeValueForKey(receiver, key).floatValue();
}
double safeDoubleForKey(const Value &receiver, std::string_view key) {
    return safeValueForKey(receiver, key).doubleValue();
}

Value safeSend(const Value &receiver, Sel selector, std::span<const Value> args) {
    // The test comes first so that an unknown selector is not sent at all; the guard covers a
    // method that exists but throws. Both cases answer nil.
    return guarded(
        [&] { return respondsToSelector(receiver, selector) ? sendv(receiver, selector, args) : Value(); });
}

} // namespace axrt
