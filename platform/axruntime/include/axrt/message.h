// Messaging: sends to objects, classes and values of the value classes, the questions a bundle asks
// before it sends (responds, kind of class), and the casts that test the class.
//
// Invariants:
// - A send to nil answers nil (which reads as 0, NO and the empty string).
// - A selector that neither the receiver's class nor any of its superclasses answers raises
//   platform::Exception of kind kInvalidArgumentException, naming the class and the selector.
// - Strings, arrays, dictionaries, numbers, dates, data and blocks answer through their value classes
//   (QOBString, QOBArray or QOBMutableArray, ...); a class answers its class methods.
#pragma once

#include <axrt/object.h>

#include <string_view>

namespace axrt {

// The class a receiver's messages go to: an object's class, a value's value class, a class's own
// (for its class methods, see sideOf), or nullptr for nil.
Class *classOf(const Value &receiver);

Value sendv(const Value &receiver, Sel selector, std::span<const Value> args);

template <typename... A> Value send(const Value &receiver, Sel selector, A &&...arguments) {
    Value argv[] = {Value(std::forward<A>(arguments))..., Value()};
    return sendv(receiver, selector, std::span<const Value>(argv, sizeof...(A)));
}
template <typename... A> Value send(const Value &receiver, std::string_view selector, A &&...arguments) {
    return send(receiver, sel(selector), std::forward<A>(arguments)...);
}

// Whether a send of the selector would find a method.
bool respondsToSelector(const Value &receiver, Sel selector);
inline bool respondsToSelector(const Value &receiver, std::string_view selector) {
    return respondsToSelector(receiver, sel(selector));
}

// Whether the receiver is an instance of the class or of a subclass (for a class receiver: whether
// it is the class or a subclass). False for nil and for an unknown class name.
bool isKindOfClass(const Value &receiver, const Class *cls);
bool isKindOfClass(const Value &receiver, std::string_view className);

// The value when it is of the class (by class or by name), else nil.
Value safeCast(const Value &value, const Class *cls);
Value safeCast(const Value &value, std::string_view className);

// The receiver's class name for messages ("UILabel", "QOBString"), or "nil".
std::string classNameOf(const Value &receiver);

} // namespace axrt
