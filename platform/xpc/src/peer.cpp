// Peer identity from the kernel. The pidfd is opened before anything is read from /proc, and the
// process is checked alive after, so what was read belongs to the process that owns the socket and
// not to a later one that reused its pid.
#include <xpc/peer.h>

#include "little_endian.h"

#include "log.h"
#include "root.h"

#include <foundation/plist.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::xpc {

namespace {

using detail::getU32;
using detail::getU64;
using detail::putU32;
using detail::putU64;

// Builds a PeerIdentity from a socket's credentials, from a pid, or from an audit token that must
// still match. Each way ends in identify, which has readFacts collect the executable and start
// time from /proc, packs them with the ids into an AuditToken and looks up entitlements by
// executable path. identityForAuditToken rebuilds the token from the live process and compares, so
// a token stops matching once its pid belongs to another process.
std::string procPath(pid_t pid, const char *leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Field 22 of /proc/<pid>/stat, counted after the command name (which may hold spaces and parens).
std::optional<uint64_t> startTimeOf(pid_t pid) {
    std::ifstream in(procPath(pid, "stat"));
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // In "42 (a) b) S 1 ..." the last ')' ends the name, and skipping it and the space starts the
    // reading at "S", which is field 3.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // Fields 1 and 2, the pid and the name, are already behind, so 20 reads from 3 to 22 leave the
    // start time in field.
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field))
            return std::nullopt;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

// Raw system calls: this C library declares the wrappers without C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// Signal 0 delivers nothing and only runs the kernel's checks, so false means the process has
// ended or may not be signalled from here.
bool alive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

// Device and inode identify the executable file itself, so another file put at the same path gives
// different facts.
struct ProcessFacts {
    std::string executable;
    uint64_t startTime = 0;
    uint32_t device = 0;
    uint64_t inode = 0;
};

Result<ProcessFacts> readFacts(pid_t pid, int pidfd) {
    ProcessFacts facts;
    char buffer[4096];
    ssize_t n = ::readlink(procPath(pid, "exe").c_str(), buffer, sizeof(buffer) - 1);
    if (n < 0)
        return Error::posix(errno, "readlink exe");
    // readlink adds no terminating zero, so the length comes from its return value.
    facts.executable.assign(buffer, static_cast<size_t>(n));
    struct stat st {};
    // Going through the /proc link reaches the file actually running, even if its path has since
    // been deleted or replaced.
    if (::stat(procPath(pid, "exe").c_str(), &st) != 0)
        return Error::posix(errno, "stat exe");
    facts.device = static_cast<uint32_t>(st.st_dev);
    facts.inode = st.st_ino;
    auto start = startTimeOf(pid);
    if (!start)
        return Error::posix(ESRCH, "read start time");
    facts.startTime = *start;
    if (!alive(pidfd))
        return Error::posix(ESRCH, "peer ended while being identified");
    return facts;
}

// Layout: pid at byte 0, uid at 4, gid at 8, device at 12, start time at 16, inode at 24, ending
// at byte 32. The AuditToken accessors read the same offsets, so both must change together.
AuditToken makeToken(pid_t pid, uid_t uid, gid_t gid, const ProcessFacts &facts) {
    AuditToken token;
    putU32(token.bytes.data(), static_cast<uint32_t>(pid));
    putU32(token.bytes.data() + 4, uid);
    putU32(token.bytes.data() + 8, gid);
    putU32(token.bytes.data() + 12, facts.device);
    putU64(token.bytes.data() + 16, facts.startTime);
    putU64(token.bytes.data() + 24, facts.inode);
    return token;
}

Result<SharedDescriptor> openPidfd(pid_t pid) {
    int fd = pidfdOpen(pid);
    if (fd < 0)
        return Error::posix(errno, "pidfd_open");
    return std::make_shared<const FileDescriptor>(fd);
}

Result<PeerIdentity> identify(pid_t pid, uid_t uid, gid_t gid, std::vector<gid_t> groups,
                              SharedDescriptor pidfd) {
    PLATFORM_TRY_ASSIGN(ProcessFacts facts, readFacts(pid, pidfd->get()));
    PeerIdentity id;
    id.pid = pid;
    id.uid = uid;
    id.gid = gid;
    id.groups = std::move(groups);
    id.executable = facts.executable;
    id.auditToken = makeToken(pid, uid, gid, facts);
    id.entitlements = entitlementsForExecutable(facts.executable);
    id.pidfd = std::move(pidfd);
    return id;
}

// Status line "Uid:" / "Gid:" / "Groups:" values of a process.
std::vector<long> statusField(pid_t pid, const std::string &key) {
    std::ifstream in(procPath(pid, "status"));
    std::string line;
    std::vector<long> values;
    while (std::getline(in, line)) {
        // The colon keeps a key from matching a longer one that begins the same way. "Uid: 1000 0
        // 0 0" gives {1000, 0, 0, 0}. An unreadable file and a missing key both give an empty
        // list.
        if (line.rfind(key + ":", 0) != 0)
            continue;
        std::istringstream fields(line.substr(key.size() + 1));
        long v;
        while (fields >> v)
            values.push_back(v);
    }
    return values;
}

} // namespace

pid_t AuditToken::pid() const { return static_cast<pid_t>(getU32(bytes.data())); }
uid_t AuditToken::uid() const { return getU32(bytes.data() + 4); }
gid_t AuditToken::gid() const { return getU32(bytes.data() + 8); }
uint64_t AuditToken::startTime() const { return getU64(bytes.data() + 16); }

std::optional<Value> PeerIdentity::entitlement(std::string_view name) const {
    const Value *v = entitlements.find(name);
    if (!v)
        return std::nullopt;
    return *v;
}

// Only a boolean true counts; a missing entry, a number or the string "true" all give false.
bool PeerIdentity::hasEntitlement(std::string_view name) const {
    auto v = entitlement(name);
    return v && v->isBoolean() && *v->asBool();
}

Result<PeerIdentity> PeerIdentity::fromSocket(int fd) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    // The kernel recorded these credentials when the connection was made, so they don't follow
    // later changes of the peer's ids.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return Error::posix(errno, "SO_PEERCRED");
    // Open the pidfd first: from here on a recycled pid cannot pass for the peer.
    PLATFORM_TRY_ASSIGN(SharedDescriptor pidfd, openPidfd(cred.pid));
    // 64 slots are a first guess. If they are too few, the kernel fails with ERANGE and stores the
    // size it needs in groupBytes: 100 groups of 4 bytes give 400, so the list grows to 100 and
    // the second call fits.
    std::vector<gid_t> groups(64);
    socklen_t groupBytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupBytes) != 0) {
        if (errno != ERANGE)
            return Error::posix(errno, "SO_PEERGROUPS");
        groups.resize(groupBytes / sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupBytes) != 0)
            return Error::posix(errno, "SO_PEERGROUPS");
    }
    // Drops the unused slots: 3 groups come back as 12 bytes, leaving 3 of the 64.
    groups.resize(groupBytes / sizeof(gid_t));
    return identify(cred.pid, cred.uid, cred.gid, std::move(groups), std::move(pidfd));
}

Result<PeerIdentity> PeerIdentity::ofProcess(pid_t pid) {
    PLATFORM_TRY_ASSIGN(SharedDescriptor pidfd, openPidfd(pid));
    auto uids = statusField(pid, "Uid");
    auto gids = statusField(pid, "Gid");
    auto groupList = statusField(pid, "Groups");
    // Index 1 is read below, so two values are needed. An empty group list is accepted, as a
    // process may have no supplementary groups.
    if (uids.size() < 2 || gids.size() < 2)
        return Error::posix(ESRCH, "read process status");
    std::vector<gid_t> groups(groupList.begin(), groupList.end());
    // The effective ids, as SO_PEERCRED reports them.
    return identify(pid, static_cast<uid_t>(uids[1]), static_cast<gid_t>(gids[1]), std::move(groups),
                    std::move(pidfd));
}

Result<PeerIdentity> PeerIdentity::current() { return ofProcess(::getpid()); }

std::optional<PeerIdentity> identityForAuditToken(const AuditToken &token) {
    auto pidfd = openPidfd(token.pid());
    if (!pidfd.ok())
        return std::nullopt;
    auto facts = readFacts(token.pid(), (*pidfd)->get());
    if (!facts.ok())
        return std::nullopt;
    // uid and gid are copied from the token itself, so this comparison can only catch a changed
    // start time, device or inode, such as after an exec of another file.
    AuditToken now = makeToken(token.pid(), token.uid(), token.gid(), *facts);
    if (now != token)
        return std::nullopt;
    // Reads the process afresh, this time with its real effective ids, so the second comparison
    // covers uid and gid as well.
    auto identity = PeerIdentity::ofProcess(token.pid());
    if (!identity.ok() || identity->auditToken != token)
        return std::nullopt;
    return std::move(identity).value();
}

// No value means the token no longer matches a live process; an empty dictionary means it does,
// but has no entitlements.
std::optional<Value> entitlementsForAuditToken(const AuditToken &token) {
    auto identity = identityForAuditToken(token);
    if (!identity)
        return std::nullopt;
    return identity->entitlements;
}

// Every failure returns an empty dictionary, so a missing or broken table grants nothing. The
// table is read again on each call, so an edit applies from the next identification.
Value entitlementsForExecutable(const std::string &executable) {
    std::string path = detail::hostPath("/etc/xpc/entitlements.plist");
    // O_NOFOLLOW refuses a symbolic link as the last path component, and the checks below use the
    // open descriptor, so the file checked is the file read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Value(Value::Dictionary{});
    FileDescriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Value(Value::Dictionary{});
    // Group or world write access would let other accounts grant themselves entitlements, so the
    // whole table is ignored.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        detail::logError("ignoring entitlements table writable by others: " + path);
        return Value(Value::Dictionary{});
    }
    Data bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read may return less than asked, hence the loop. If the file shrank since fstat, read
    // returns 0 and the resize below cuts off the unfilled tail.
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    auto table = plist::readValue(bytes);
    if (!table.ok() || !table->isDictionary()) {
        detail::logError("unreadable entitlements table: " + path);
        return Value(Value::Dictionary{});
    }
    // The key is the exact link text from /proc, so an executable deleted while running, shown
    // with " (deleted)" at the end, doesn't match its plain path.
    const Value *entry = table->find(executable);
    if (!entry || !entry->isDictionary())
        return Value(Value::Dictionary{});
    return *entry;
}

} // namespace platform::xpc
