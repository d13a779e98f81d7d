// Reading host state by name: a key is answered by the accessor method "key", the "is" accessor
// "isKey", the variable "_key", then the variable "key"; a key path ("a.b.c") reads key by key.
//
// Invariants:
// - valueForKey raises platform::Exception (kUndefinedKeyException) for a key nothing answers;
//   the safe reads never raise: a missing member, a nil receiver or an accessor that raises gives
//   nil, 0 or NO.
// - Accessors are methods without arguments; a method whose name takes arguments is not one.
#pragma once

#include <axrt/message.h>

#include <string_view>

namespace axrt {

inline constexpr const char *kUndefinedKeyException = "QOBUndefinedKeyException";

Value valueForKey(const Value &receiver, std::string_view key);
Value valueForKeyPath(const Value &receiver, std::string_view keyPath);
// Sets through "setKey:", else the variable "_key", else "key"; raises like valueForKey.
void setValueForKey(const Value &receiver, std::string_view key, Value value);

Value safeValueForKey(const Value &receiver, std::string_view key);
Value safeValueForKeyPath(const Value &receiver, std::string_view keyPath);
bool safeBoolForKey(const Value &receiver, std::string_view key);
int64_t safeIntegerForKey(const Value &receiver, std::string_view key);
uint64_t safeUnsignedIntegerForKey(const Value &receiver, std::string_view key);
float safeFloatForKey(const Value &receiver, std::string_view key);
double safeDoubleForKey(const Value &receiver, std::string_view key);

// A send that never raises: nil when the receiver does not answer or the method raises.
Value safeSend(const Value &receiver, Sel selector, std::span<const Value> args = {});

} // namespace axrt
