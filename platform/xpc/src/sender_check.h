// The rule behind a listener's trust in its clients: every frame's sender, as the kernel reports it
// (SCM_CREDENTIALS), must be the very process identified at accept, still running the executable
// (device and inode) it ran then. A forked child that was handed the socket, the same pid after an
// exec of another program, or a frame without credentials fails it.
#pragma once

#include <xpc/descriptor.h>
#include <xpc/peer.h>

#include <foundation/result.h>

#include <optional>
#include <string>
#include <sys/socket.h>

namespace platform::xpc::detail {

class SenderCheck {
public:
    // Opens the peer's /proc entry while its pidfd shows it alive, so that entry can only ever
    // describe that process (a reused pid gets an entry of its own).
    static Result<SenderCheck> forPeer(const PeerIdentity &peer);

    // None when `sender` is the peer as identified; otherwise both identities, for the log.
    std::optional<std::string> refusal(const std::optional<ucred> &sender) const;

private:
    SenderCheck() = default;
    FileDescriptor process_;
    pid_t pid_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    uint32_t device_ = 0;
    uint64_t inode_ = 0;
    std::string executable_;
};

} // namespace platform::xpc::detail
