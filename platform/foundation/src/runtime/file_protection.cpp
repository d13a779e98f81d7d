// Protection classes kept as an extended attribute, and the process's gate.
#include <foundation/file_protection.h>

#include "file_protection_attribute.h"

#include <foundation/device_root.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <sys/xattr.h>

namespace platform::files {

namespace {

// The gate and a flag telling whether there is one. The flag lets the common case without a gate
// be settled by one atomic read, without the mutex.
struct GateHolder {
    std::mutex mutex;
    std::shared_ptr<const ProtectionGate> gate;
    std::atomic<bool> installed{false};
};

GateHolder &holder() {
    static auto *h = new GateHolder; // never destroyed: files may be opened while the process exits
    return *h;
}

} // namespace

const char *protectionClassName(ProtectionClass protection) {
    switch (protection) {
    case ProtectionClass::None:
        return "none";
    case ProtectionClass::A:
        return "A";
    case ProtectionClass::B:
        return "B";
    // Leaves the switch to share the final return, so a value outside the enumeration also gives
    // "C".
    case ProtectionClass::C:
        break;
    }
    return "C";
}

namespace detail {

std::optional<ProtectionClass> protectionFromAttribute(const char *bytes, ssize_t size) {
    if (size < 0)
        return std::nullopt;
    std::string_view text(bytes, static_cast<size_t>(size));
    // Compares with the same names the writers store, so both sides stay in step. The match is
    // exact and by length: "A" followed by a newline is no class.
    for (auto p : {ProtectionClass::None, ProtectionClass::A, ProtectionClass::B, ProtectionClass::C})
        if (text == protectionClassName(p))
            return p;
    return std::nullopt;
}

std::optional<ProtectionClass> protectionOfHostPath(const std::string &host, bool followLast) {
    // Longer than the longest name, "none". A value over 16 bytes makes the read fail with ERANGE,
    // which then counts as no class.
    char buffer[16];
    ssize_t n = followLast ? ::getxattr(host.c_str(), kProtectionAttribute, buffer, sizeof buffer)
                           : ::lgetxattr(host.c_str(), kProtectionAttribute, buffer, sizeof buffer);
    return protectionFromAttribute(buffer, n);
}

int keptOrErrno(int rc, ProtectionClass protection) {
    if (rc == 0)
        return 0;
    // errno is read here, so this must be called straight after the attribute write, with no other
    // call between them.
    int err = errno;
    // A file system without user attributes cannot keep a class, which for None loses nothing.
    if (protection == ProtectionClass::None && (err == ENOTSUP || err == EOPNOTSUPP))
        return 0;
    return err;
}

Status setProtectionOfDescriptor(int fd, ProtectionClass protection) {
    const char *name = protectionClassName(protection);
    int rc = ::fsetxattr(fd, kProtectionAttribute, name, std::char_traits<char>::length(name), 0);
    if (int err = keptOrErrno(rc, protection))
        return Error::posix(err);
    return {};
}

} // namespace detail

void setProtectionGate(ProtectionGate gate) {
    GateHolder &h = holder();
    std::lock_guard lock(h.mutex);
    // Shared ownership lets a check already running in protectionAllows finish with the old gate
    // after it is replaced. An empty function removes the gate.
    h.gate = gate ? std::make_shared<const ProtectionGate>(std::move(gate)) : nullptr;
    h.installed = static_cast<bool>(h.gate);
}

bool protectionGateInstalled() { return holder().installed.load(std::memory_order_acquire); }

ProtectionClass protectionOf(int fd) {
    char buffer[16];
    ssize_t n = ::fgetxattr(fd, detail::kProtectionAttribute, buffer, sizeof buffer);
    // A missing, unreadable or unknown attribute counts as None here; protectionAt keeps that case
    // apart as an empty optional.
    return detail::protectionFromAttribute(buffer, n).value_or(ProtectionClass::None);
}

std::optional<ProtectionClass> protectionAt(int folderFd, std::string_view name) {
    // The folder's own entry in /proc stands for it, so the name is looked up in that folder alone.
    std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + std::string(name);
    // The last component is not followed, so a link in the folder is asked for its own attribute,
    // not its target's.
    return detail::protectionOfHostPath(path, false);
}

bool protectionAllows(ProtectionClass protection, ProtectedAccess access) {
    GateHolder &h = holder();
    if (!h.installed.load(std::memory_order_acquire))
        return true;
    // The gate is copied under the lock and called outside it, so a slow gate blocks no other
    // check and a gate may call setProtectionGate itself.
    std::shared_ptr<const ProtectionGate> gate;
    {
        std::lock_guard lock(h.mutex);
        gate = h.gate;
    }
    // Checked again, since the gate may have been removed between the flag's read and the lock;
    // access is then allowed.
    return !gate || (*gate)(protection, access);
}

Status setProtection(std::string_view path, ProtectionClass protection) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    const char *name = protectionClassName(protection);
    int rc =
        ::setxattr(host.c_str(), detail::kProtectionAttribute, name, std::char_traits<char>::length(name), 0);
    // Where the file system keeps no user attributes, None succeeds with nothing written, while A,
    // B and C fail.
    if (int err = detail::keptOrErrno(rc, protection))
        return Error::posix(err, path);
    return {};
}

} // namespace platform::files
