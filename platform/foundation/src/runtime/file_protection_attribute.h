// How a protection class is kept on a file: the extended attribute "user.protection-class" holding
// "none", "A", "B" or "C".
#pragma once

#include <foundation/files.h>

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::files::detail {

inline constexpr const char *kProtectionAttribute = "user.protection-class";

// The class a read of the attribute gave (`size` < 0: the read failed; none then or for a value
// that is no class).
std::optional<ProtectionClass> protectionFromAttribute(const char *bytes, ssize_t size);
std::optional<ProtectionClass> protectionOfHostPath(const std::string &host, bool followLast);
// The errno of a failed attribute write (`rc` != 0), or 0 when it failed only for want of user
// attributes while writing None.
int keptOrErrno(int rc, ProtectionClass protection);
// ENOTSUP for a class other than None where the file system keeps no user attributes.
Status setProtectionOfDescriptor(int fd, ProtectionClass protection);

} // namespace platform::files::detail
