// The purgeable-space service, service side: a program offers space that can be given back by
// registering three callbacks under a name: how much could you free at this urgency, free this
// much, and stop. The registration serves "com.corvane.sweepora.<name>" (so a launcher starts the
// program at the first request) and runs the callbacks on a concurrent queue, so a stop arrives
// while a purge is still running. Itemizing the volume answers the figures the service keeps in
// "/var/db/sweepora/itemize.plist" (none without that file).
//
// Invariants: every request is answered once, with the callback's byte count; a name is registered
// once per process; callbacks may run at the same time as each other.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

using SweeporaPurgeableCallback = std::function<int64_t(int32_t urgency)>;
using SweeporaPurgeCallback = std::function<int64_t(int64_t amount, int32_t urgency)>;
using SweeporaCancelCallback = std::function<void()>;

inline constexpr const char *kSweeporaServicePrefix = "com.corvane.sweepora.";

// 0 when registered; EINVAL for an empty name, a missing callback or a non-zero `reserved`; EEXIST
// when the name is registered or served already; another errno when it cannot be served.
int SweeporaRegisterCallbacks(const std::string &name, SweeporaPurgeableCallback purgeable,
                              SweeporaPurgeCallback purge, SweeporaCancelCallback cancel, int reserved);

inline constexpr const char *kSweeporaVolumeKey = "SWEEPORA_VOLUME";
inline constexpr const char *kSweeporaTotalAvailableKey = "SWEEPORA_TOTAL_AVAILABLE";
inline constexpr const char *kSweeporaItemizePath = "/var/db/sweepora/itemize.plist";

// The purgeable space of the volume `options` names under kSweeporaVolumeKey: the itemize file's
// dictionary when it holds kSweeporaTotalAvailableKey as an integer, else none.
std::optional<platform::Value> SweeporaItemize(const platform::Value &options);

namespace Sweepora {

// The request and reply keys on the wire.
inline constexpr const char *kOperationKey = "op";
inline constexpr const char *kUrgencyKey = "urgency";
inline constexpr const char *kAmountKey = "amount";
inline constexpr const char *kBytesKey = "bytes";
inline constexpr const char *kErrorKey = "error";
inline constexpr const char *kPurgeableOperation = "purgeable";
inline constexpr const char *kPurgeOperation = "purge";
inline constexpr const char *kCancelOperation = "cancel";

std::string serviceName(const std::string &name);

} // namespace Sweepora
