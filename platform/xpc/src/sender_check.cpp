// Sender checks on every frame a listener's client sends (see sender_check.h).
#include "sender_check.h"

#include "little_endian.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::xpc::detail {

namespace {

// Binds a connection to one process and tests the sender of each frame against it. forPeer() opens
// the process's /proc entry, confirms that the process is still alive and copies its ids and the
// device and inode of its executable. refusal() compares the ids first, then looks up the
// executable again through the open entry, and returns the text of the first mismatch. Executable
// paths appear only in that text and decide nothing.
std::string executableOf(pid_t pid) {
    char buffer[4096];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof(buffer) - 1);
    return n < 0 ? std::string("?") : std::string(buffer, static_cast<size_t>(n));
}

std::string describe(pid_t pid, uid_t uid, const std::string &executable) {
    return "pid " + std::to_string(pid) + " uid " + std::to_string(uid) + " (" + executable + ")";
}

} // namespace

Result<SenderCheck> SenderCheck::forPeer(const PeerIdentity &peer) {
    SenderCheck check;
    int dir = ::open(("/proc/" + std::to_string(peer.pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return Error::posix(errno, "open the peer's process entry");
    check.process_.reset(dir);
    // Signal 0 delivers nothing and only tests that the process exists. This must follow the open:
    // a process still alive now held its pid all along, so the entry opened above is its own.
    if (!peer.pidfd || ::syscall(SYS_pidfd_send_signal, peer.pidfd->get(), 0, nullptr, 0) != 0)
        return Error::posix(ESRCH, "peer ended while being identified");
    check.pid_ = peer.pid;
    check.uid_ = peer.uid;
    check.gid_ = peer.gid;
    // The token holds the device at bytes 12 to 15 and the inode at bytes 24 to 31; code that
    // fills it must keep these offsets.
    check.device_ = getU32(peer.auditToken.bytes.data() + 12);
    check.inode_ = getU64(peer.auditToken.bytes.data() + 24);
    check.executable_ = peer.executable;
    return check;
}

std::optional<std::string> SenderCheck::refusal(const std::optional<ucred> &sender) const {
    const std::string identified = describe(pid_, uid_, executable_);
    if (!sender)
        return "a frame without one sender's credentials on the connection of " + identified;
    // If pid 500 was identified and its child 501 writes to the inherited socket, the pids differ
    // and the frame is refused here.
    if (sender->pid != pid_ || sender->uid != uid_ || sender->gid != gid_)
        return "a frame from " + describe(sender->pid, sender->uid, executableOf(sender->pid)) +
               " on the connection of " + identified;
    // The entry was opened for this very process: once it ends, the entry answers nothing.
    struct stat st {};
    if (::fstatat(process_.get(), "exe", &st, 0) != 0)
        return "a frame from " + identified + ", which has ended";
    // The ids survive an exec but the executable's inode does not. The device was stored in 32
    // bits, so the fresh value is narrowed the same way before comparing.
    if (static_cast<uint32_t>(st.st_dev) != device_ || st.st_ino != inode_)
        return "a frame from " + describe(sender->pid, sender->uid, executableOf(sender->pid)) +
               " after it replaced " + identified + " by exec";
    return std::nullopt;
}

} // namespace platform::xpc::detail
