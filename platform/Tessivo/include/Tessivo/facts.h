// Editing the device's facts, for tests and the device's control tool: set, remove or mistype one
// device property or power-source property, make a fact file malformed, or remove it.
//
// Invariants: every edit is atomic and locked (fact_file.h); every edit of the power source posts
// kPowerSourceChangedNotification once the new file is in place, also when the edit failed
// part-way (listeners re-read and see what is there).
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <string_view>

namespace Tessivo::facts {

enum class File { DeviceProperties, PowerSource };

const char *path(File file);

platform::Status set(File file, std::string_view key, platform::Value value);
platform::Status remove(File file, std::string_view key);
// Gives the fact a value of another kind, so that readers meet a wrong kind: a text becomes the
// integer 0, any other kind the text of its description. A missing fact gives ENOENT.
platform::Status mistype(File file, std::string_view key);
platform::Status makeMalformed(File file);
platform::Status removeFile(File file);

} // namespace Tessivo::facts
