// The message-protection framework as its callers reach it: two stream functions looked up by name,
// once per process, in the module the device carries.
//
// Invariants: the module is loaded only as a regular file of the device's owner that only its owner
// may change; a function the lookup did not find stays null, and callers treat it as result 1.
#pragma once

#include <foundation/file_stream.h>
#include <foundation/value.h>

#include <string>

inline constexpr const char *kVarniskModulePath =
    "/System/Library/PrivateFrameworks/Varnisk.framework/Varnisk";

extern "C" {
// Seals `in` into `out`; `key` (empty on entry) receives the fresh key. 0 on success.
typedef long (*SecProtectStreamFunction)(platform::streams::FileReadStream *in,
                                         platform::streams::FileWriteStream *out, platform::Data *key);
// Opens what SecProtectStream sealed with that key. 0 on success.
typedef long (*SecExposeStreamFunction)(platform::streams::FileReadStream *in,
                                        platform::streams::FileWriteStream *out, const platform::Data *key);
}

namespace varnisk {

struct StreamFunctions {
    SecProtectStreamFunction protect = nullptr;
    SecExposeStreamFunction expose = nullptr;
};

// Looks both functions up in the module at `devicePath` (nulls, with the reason in `why`, when it
// cannot be loaded).
StreamFunctions loadStreamFunctions(const std::string &devicePath, std::string *why = nullptr);
// The functions of kVarniskModulePath, looked up on the first call of the process.
const StreamFunctions &sharedStreamFunctions();

} // namespace varnisk
