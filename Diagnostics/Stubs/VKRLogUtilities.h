// VKRLogUtilities: the stand-in of the log utilities until they land: the tests' temporary folder
// and an empty battery gas-gauge reading.
#pragma once

#include <foundation/value.h>

#include <string>

namespace Diagnostics {

class VKRLogUtilities {
public:
    static std::string tempPath();
    platform::Value getGasGaugeData() const { return platform::Value::dictionary(); }
};

} // namespace Diagnostics
