// The tool's two commands as functions of bytes and text, so the program stays a thin main.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <string>

namespace flwire {

// The message's short description and its dictionary, one per line; an error for bytes that are no
// message ("Invalid message data").
platform::Result<std::string> decode(const platform::Data &payload);

// A message from JSON: {"type", "senderUUID", "sentTimestamp", "enqueuedTimeInterval", "argument": [
// {"tag", "stringValue", "intValue", "boolValue", "dataValue" (Base64), "stringListValue",
// "unsignedIntListValue", "dataListValue" (Base64)}]}. Unknown keys and wrong kinds are errors.
platform::Result<platform::Data> encode(std::string_view json);

} // namespace flwire
