// The body of a results exchange: the device, the test's number and its results (or, for a test
// of the result-record family, the record written in full). All three keys, JSON null when missing.
#pragma once

#include "VKRModel.h"

#include <optional>
#include <string>

namespace Diagnostics {

class VKRResults : public VKRModel {
public:
    platform::Value dictionary() const override;

    std::optional<std::string> deviceId;
    std::optional<platform::Value> test;
    std::optional<platform::Value> results;
};

} // namespace Diagnostics
