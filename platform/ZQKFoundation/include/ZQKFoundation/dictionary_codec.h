// The messaging foundation's dictionary encoder: a dictionary as a binary property list, and back.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

namespace zqk {

platform::Result<platform::Data> encodeDictionary(const platform::Value &dictionary);
// Bytes that are no property list, or one that is not a dictionary, are an error.
platform::Result<platform::Value> decodeDictionary(const platform::Data &bytes);

} // namespace zqk
