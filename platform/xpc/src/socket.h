// The socket layer under connections and listeners: service sockets reached through
// "/proc/self/fd/<dir>/<name>" (so a long device root never meets the 108-byte sun_path limit), and
// whole frames sent and received with their descriptors. Nothing here knows about queues.
#pragma once

#include <xpc/descriptor.h>
#include <xpc/frame.h>

#include <foundation/result.h>

#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace platform::xpc::detail {

// Binds and listens on `name` in the service folder with the socket file's permission bits set to
// `mode` (never the umask's) before anyone can connect. A stale socket (nobody accepting) is replaced;
// a live one keeps its name and this gives kXPCErrorNameInUse.
Result<FileDescriptor> listenOn(const std::string &name, mode_t mode);
// Connects to `name`; an unknown or refusing name gives kXPCErrorConnectionInvalid.
Result<FileDescriptor> connectTo(const std::string &name);
// A connected pair (in-process mode and tests).
Result<std::pair<FileDescriptor, FileDescriptor>> socketPair();

struct Frame {
    FrameHeader header;
    // The sender the kernel vouched for (SCM_CREDENTIALS), when the receiver asked for it; unset
    // when some part of the frame came without credentials or from more than one sender.
    std::optional<ucred> sender;
    Data body;
    // A large data value's bytes, read straight into a value of their own; `body` has a gap there.
    plist::HeldData held;
    std::vector<SharedDescriptor> descriptors;
};

// Sends header, body and descriptors in one go (MSG_NOSIGNAL). The caller serialises senders.
Status sendFrame(int fd, const FrameHeader &header, const Data &body,
                 const std::vector<SharedDescriptor> &descriptors);
// The same with a gathered body, its large payloads written from where they are.
Status sendFrame(int fd, const FrameHeader &header, const plist::GatheredBinary &body,
                 const std::vector<SharedDescriptor> &descriptors);

enum class ReceiveOutcome { Frame, Closed, Failed };
struct Received {
    ReceiveOutcome outcome = ReceiveOutcome::Failed;
    Frame frame;
    std::string reason; // why a frame failed (logged by the caller)
};
// Blocks for the next frame. A body over `maximumBody` or over kMaximumDescriptors fails. The body is
// read into `reuse`'s storage, so a reader that hands back the previous body allocates nothing; the
// bytes of one large data value in it go to `frame.held` instead (decode with decodeBody's holding
// form), so that value need not be copied out of the body. A value that `*spareHeld` (bytes zeroed
// ahead of time) can hold without wasting more than its size is read there, sparing that zeroing.
// With `credentials` (the socket has SO_PASSCRED), every part of the frame is read with its sender's
// credentials and `frame.sender` says who sent all of it.
Received receiveFrame(int fd, size_t maximumBody, Data reuse = {}, Data *spareHeld = nullptr,
                      bool credentials = false);
// Asks the kernel to attach the sender's credentials to what `fd` sends and to report them for what
// it receives.
Status passCredentials(int fd);

} // namespace platform::xpc::detail
