// One frame read from or written to a stream socket, with a time-out on the platform clock. Reads
// take exactly one frame's bytes, so what follows it stays in the socket for its next reader (the
// relay reads the request and hands the rest of the stream over untouched).
#pragma once

#include <foundation/clock.h>
#include <foundation/value.h>

namespace Brevock {

// What a receive gives.
enum ReceiveResult : int {
    kReceiveSucceeded = 0,
    kReceiveClosed = 1,    // the peer closed before a frame began
    kReceiveMalformed = 2, // a truncated frame or a body that is no property list
    kReceiveTooLarge = 3,  // a body over 1 MiB announced
    kReceiveTimedOut = 4,
};

// Waits until `fd` is ready for `events` (poll bits; a hang-up or error counts as ready) or the
// clock reaches the end of `timeout`; true when ready.
bool waitForDescriptor(int fd, short events, platform::Duration timeout);

int readFrame(int fd, platform::Value &out, platform::Duration timeout);
// 0, or the errno of the failure (ETIMEDOUT when the peer did not take the bytes in time).
int writeFrame(int fd, const platform::Value &message, platform::Duration timeout);
// Writes bytes as given (the host's damaged input); 0 or an errno.
int writeBytes(int fd, const uint8_t *bytes, size_t size, platform::Duration timeout);

} // namespace Brevock
