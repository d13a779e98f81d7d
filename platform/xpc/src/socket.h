// The socket layer under connections and listeners: service sockets reached through
// "/proc/self/fd/<dir>/<name>" (so a long device root never meets the 108-byte sun_path limit), and
// whole frames sent and received with their descriptors. Nothing here knows about queues.
#pragma once

#include <xpc/descriptor.h>
#include <xpc/frame.h>

#include <foundation/result.h>

#include <string>
#include <vector>

namespace platform::xpc::detail {

// Binds and listens on `name` in the service folder. A stale socket (nobody accepting) is replaced;
// a live one keeps its name and this gives kXPCErrorNameInUse.
Result<FileDescriptor> listenOn(const std::string &name);
// Connects to `name`; an unknown or refusing name gives kXPCErrorConnectionInvalid.
Result<FileDescriptor> connectTo(const std::string &name);
// A connected pair (in-process mode and tests).
Result<std::pair<FileDescriptor, FileDescriptor>> socketPair();

struct Frame {
    FrameHeader header;
    Data body;
    std::vector<SharedDescriptor> descriptors;
};

// Sends header, body and descriptors in one go (MSG_NOSIGNAL). The caller serialises senders.
Status sendFrame(int fd, const FrameHeader &header, const Data &body, const std::vector<SharedDescriptor> &descriptors);

enum class ReceiveOutcome { Frame, Closed, Failed };
struct Received {
    ReceiveOutcome outcome = ReceiveOutcome::Failed;
    Frame frame;
    std::string reason; // why a frame failed (logged by the caller)
};
// Blocks for the next frame. A body over `maximumBody` or over kMaximumDescriptors fails.
Received receiveFrame(int fd, size_t maximumBody);

} // namespace platform::xpc::detail
