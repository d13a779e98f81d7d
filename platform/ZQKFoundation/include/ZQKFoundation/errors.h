// The messaging foundation's error domains and the archived form an error crosses a wire in.
#pragma once

#include <foundation/error.h>
#include <foundation/value.h>

#include <optional>

namespace zqk {

inline constexpr const char *ZQKRemoteURLConnectionErrorDomain = "ZQKRemoteURLConnectionErrorDomain";
inline constexpr const char *ZQKTransferServicesErrorDomain = "ZQKTransferServicesErrorDomain";
inline constexpr const char *ZQKTransferAgentErrorDomain = "ZQKTransferAgentErrorDomain";

// The keyed archive of the error object (archive::errorObject); empty only if archiving failed.
platform::Data archivedError(const platform::Error &error);
// The error back from its archive, or none.
std::optional<platform::Error> errorFromArchive(const platform::Data &bytes);

} // namespace zqk
