// The XML property-list format on its own; plist.cpp picks it by detection or by the caller's choice.
#pragma once

#include <foundation/plist.h>

#include <string>

namespace platform::plist::xml {

Result<Value> read(const Data &bytes);
Result<std::string> write(const Value &value);

} // namespace platform::plist::xml
