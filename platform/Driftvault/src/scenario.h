// Reading and writing the framework's scenario files of the device root (property lists; a missing
// or unreadable file reads as an empty dictionary, the latter logged).
#pragma once

#include <foundation/error.h>
#include <foundation/value.h>

#include <optional>
#include <string>

namespace Driftvault::detail {

platform::Value readScenario(const std::string &devicePath);
void writeScenario(const std::string &devicePath, const platform::Value &scenario);
// The error a scenario entry describes ({"domain", "code", "description", "underlying"}), if any.
std::optional<platform::Error> scenarioError(const platform::Value *entry);

} // namespace Driftvault::detail
