// Frame reads and writes on a socket. Waits end on the platform clock: an alarm wakes the poll
// through an eventfd, so a virtual clock that passes the deadline ends the wait.
#include <Brevock/socket_io.h>

#include <Brevock/frame.h>

#include <dispatch/blocking_scope.h>

#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Brevock {

using platform::Clock;
using platform::Duration;

namespace {

// Moves whole frames over a socket under a single deadline. readFrame takes the header, checks the
// announced length and then reads the body; writeFrame encodes and passes the bytes to writeBytes.
// Both directions try without blocking and sleep in waitForDescriptor, where poll watches the
// socket and an eventfd that a clock alarm writes to.
struct Wake {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Wake() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads exactly `size` bytes before the deadline: 0 done, 1 closed at once, 2 closed part-way,
// 4 timed out.
int readExactly(int fd, uint8_t *into, size_t size, platform::MonotonicTime deadline, bool atStart) {
    size_t done = 0;
    while (done < size) {
        // The time left is worked out anew on each pass, so a peer that sends one byte at a time
        // cannot stretch the wait: with 10 seconds in all and 7 used, the next wait gets 3.
        const Duration left =
            deadline == platform::kForever ? platform::kForever : deadline - Clock::monotonic();
        if (left != platform::kForever && left <= Duration::zero())
            return kReceiveTimedOut;
        if (!waitForDescriptor(fd, POLLIN, left))
            return kReceiveTimedOut;
        // Never asks for more than the frame still needs, so later bytes stay in the socket.
        // Readiness can prove false, and MSG_DONTWAIT then returns to the timed wait instead of
        // blocking.
        ssize_t n = ::recv(fd, into + done, size - done, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // An end of stream is a plain close only before the first header byte; after that the
        // frame is cut short.
        if (n <= 0)
            return atStart && done == 0 ? kReceiveClosed : kReceiveMalformed;
        done += static_cast<size_t>(n);
    }
    return kReceiveSucceeded;
}

platform::MonotonicTime deadlineAfter(Duration timeout) {
    return timeout == platform::kForever ? platform::kForever : Clock::deadlineAfter(timeout);
}

} // namespace

bool waitForDescriptor(int fd, short events, Duration timeout) {
    // poll ignores a negative descriptor and would sleep until the time-out. Reporting it ready
    // lets the caller's next call fail at once.
    if (fd < 0)
        return true;
    platform::detail::BlockingScope blocking;
    auto wake = std::make_shared<Wake>();
    std::optional<Clock::AlarmId> alarm;
    if (timeout != platform::kForever) {
        if (timeout < Duration::zero())
            timeout = Duration::zero();
        // The closure shares ownership of the eventfd, so an alarm that fires while the wait is
        // ending does not write to a closed descriptor.
        alarm = Clock::scheduleAlarm(Clock::deadlineAfter(timeout), [wake] {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake->fd, &one, sizeof one);
        });
    }
    pollfd polls[2] = {{fd, events, 0}, {wake->fd, POLLIN, 0}};
    // poll itself has no time-out; the alarm ends it, so a repeat after a signal does not lengthen
    // the wait.
    while (::poll(polls, 2, -1) < 0 && errno == EINTR) {
    }
    if (alarm)
        Clock::cancelAlarm(*alarm);
    // If the socket and the alarm are both ready, the socket wins.
    return polls[0].revents != 0;
}

int readFrame(int fd, platform::Value &out, Duration timeout) {
    const auto deadline = deadlineAfter(timeout);
    uint8_t header[kFrameHeaderSize];
    if (int result = readExactly(fd, header, sizeof header, deadline, true); result != kReceiveSucceeded)
        return result;
    const uint32_t length = frameLength(header);
    // Refused before the body is allocated, so the peer's number cannot claim more than 1 MiB of
    // memory.
    if (length > kMaximumFrameBody)
        return kReceiveTooLarge;
    platform::Data body(length);
    if (int result = readExactly(fd, body.data(), body.size(), deadline, false); result != kReceiveSucceeded)
        return result == kReceiveClosed ? kReceiveMalformed : result;
    auto value = decodeFrameBody(body);
    if (!value.ok())
        return kReceiveMalformed;
    out = std::move(*value);
    return kReceiveSucceeded;
}

int writeBytes(int fd, const uint8_t *bytes, size_t size, Duration timeout) {
    if (fd < 0)
        return EBADF;
    const auto deadline = deadlineAfter(timeout);
    size_t done = 0;
    while (done < size) {
        // Sending comes before the deadline check, so even a zero time-out writes what the socket
        // takes at once. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal that
        // would end the process.
        ssize_t n = ::send(fd, bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return errno;
        const Duration left =
            deadline == platform::kForever ? platform::kForever : deadline - Clock::monotonic();
        if ((left != platform::kForever && left <= Duration::zero()) || !waitForDescriptor(fd, POLLOUT, left))
            return ETIMEDOUT;
    }
    return 0;
}

int writeFrame(int fd, const platform::Value &message, Duration timeout) {
    auto frame = encodeFrame(message);
    if (!frame.ok())
        return EMSGSIZE;
    return writeBytes(fd, frame->data(), frame->size(), timeout);
}

} // namespace Brevock
