// The keyed coder: runtime objects written to and read from foundation's keyed archives. An object
// encodes itself through -encodeWithCoder: (the coder answers encodeObject:forKey:, encodeBool:forKey:,
// encodeInteger:forKey:, encodeDouble:forKey:) and is made again by -initWithCoder: (decodeObjectForKey:,
// decodeBoolForKey:, decodeIntegerForKey:, decodeDoubleForKey:, containsValueForKey:).
//
// Invariants:
// - Strings, numbers, dates, data, arrays and dictionaries with string keys are stored as they are;
//   nil as the archive's null marker; any other object as a coded object of its class name.
// - Decoding names the expected top-level class and an allow-list: a class outside it, bytes that
//   are no archive or an object the runtime cannot make is an Error, never a partial object.
// - An object that does not encode itself is an Error naming its class.
#pragma once

#include <axrt/value.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <set>
#include <string>
#include <string_view>

namespace axrt {

// The value as the archive holds it (coded objects as {"$class": name, fields...}).
platform::Result<platform::Value> encodedValue(const Value &root);
platform::Result<platform::Data> archivedDataWithRootObject(const Value &root);

platform::Result<Value> decodedValue(const platform::Value &encoded);
platform::Result<Value> unarchivedObjectOfClass(std::string_view className,
                                                const std::set<std::string> &allowedClasses,
                                                const platform::Data &data);

} // namespace axrt
