// Service sockets and frame transfer. Receiving reads the 24-byte header with recvmsg so descriptors
// attached to it arrive with it, then the body; every length is checked before any allocation.
#include "socket.h"

#include <xpc/names.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::xpc::detail {

namespace {

Error xpcError(int64_t code, std::string text) { return Error::make(kXPCErrorDomain, code, std::move(text)); }

Result<FileDescriptor> openServiceDirectory() {
    PLATFORM_TRY_ASSIGN(std::string dir, serviceDirectory());
    int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, "open " + dir);
    return FileDescriptor(fd);
}

sockaddr_un addressFor(int dirfd, const std::string &name, socklen_t &length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

Result<FileDescriptor> streamSocket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Error::posix(errno, "socket");
    return FileDescriptor(fd);
}

bool someoneAccepts(const sockaddr_un &address, socklen_t length) {
    auto probe = streamSocket();
    if (!probe.ok())
        return false;
    return ::connect(probe->get(), reinterpret_cast<const sockaddr *>(&address), length) == 0;
}

} // namespace

Result<FileDescriptor> listenOn(const std::string &name, mode_t mode) {
    if (!isValidServiceName(name))
        return xpcError(kXPCErrorInvalidName, "invalid service name");
    PLATFORM_TRY_ASSIGN(FileDescriptor dir, openServiceDirectory());
    socklen_t length = 0;
    sockaddr_un address = addressFor(dir.get(), name, length);
    PLATFORM_TRY_ASSIGN(FileDescriptor sock, streamSocket());
    if (::bind(sock.get(), reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        if (errno != EADDRINUSE)
            return Error::posix(errno, "bind " + name);
        if (someoneAccepts(address, length))
            return xpcError(kXPCErrorNameInUse, "service name in use: " + name);
        // Only a socket may be replaced: anything else under that name is not ours to remove.
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
            return xpcError(kXPCErrorNameInUse, "service name taken by a non-socket: " + name);
        ::unlinkat(dir.get(), name.c_str(), 0);
        if (::bind(sock.get(), reinterpret_cast<const sockaddr *>(&address), length) != 0)
            return Error::posix(errno, "bind " + name);
    }
    // Set while the socket is bound but not listening, so no connect can come in before it holds.
    if (::fchmodat(dir.get(), name.c_str(), mode & 0777, 0) != 0)
        return Error::posix(errno, "chmod " + name);
    if (::listen(sock.get(), SOMAXCONN) != 0)
        return Error::posix(errno, "listen " + name);
    return sock;
}

Result<FileDescriptor> connectTo(const std::string &name) {
    if (!isValidServiceName(name))
        return xpcError(kXPCErrorInvalidName, "invalid service name");
    PLATFORM_TRY_ASSIGN(FileDescriptor dir, openServiceDirectory());
    socklen_t length = 0;
    sockaddr_un address = addressFor(dir.get(), name, length);
    PLATFORM_TRY_ASSIGN(FileDescriptor sock, streamSocket());
    // Frames sent before the listener accepts carry credentials only if the sender asked for them.
    PLATFORM_TRY(passCredentials(sock.get()));
    int rc;
    do {
        rc = ::connect(sock.get(), reinterpret_cast<const sockaddr *>(&address), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return xpcError(kXPCErrorConnectionInvalid,
                        "cannot connect to " + name + ": " + std::strerror(errno));
    return sock;
}

Status passCredentials(int fd) {
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        return Error::posix(errno, "SO_PASSCRED");
    return {};
}

Result<std::pair<FileDescriptor, FileDescriptor>> socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return Error::posix(errno, "socketpair");
    return std::pair<FileDescriptor, FileDescriptor>{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

namespace {

// Writes every part, the descriptors with the first bytes, resuming after short writes and taking at
// most IOV_MAX parts per call.
Status sendParts(int fd, std::vector<iovec> &parts, const std::vector<SharedDescriptor> &descriptors) {
    if (descriptors.size() > kMaximumDescriptors)
        return xpcError(kXPCErrorTooManyDescriptors, "too many descriptors in one message");
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumDescriptors)];
    msghdr msg{};
    if (!descriptors.empty()) {
        size_t bytes = sizeof(int) * descriptors.size();
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr *cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(bytes);
        int *out = reinterpret_cast<int *>(CMSG_DATA(cm));
        for (size_t i = 0; i < descriptors.size(); ++i)
            out[i] = descriptors[i] ? descriptors[i]->get() : -1;
    }
    std::erase_if(parts, [](const iovec &part) { return part.iov_len == 0; });
    iovec *next = parts.data();
    size_t left = parts.size();
    while (left > 0) {
        msg.msg_iov = next;
        msg.msg_iovlen = std::min<size_t>(left, IOV_MAX);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::posix(errno, "sendmsg");
        }
        // Descriptors went with the first bytes; the rest is plain data.
        msg.msg_control = nullptr;
        msg.msg_controllen = 0;
        size_t skip = static_cast<size_t>(n);
        while (left > 0 && skip >= next->iov_len) {
            skip -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<uint8_t *>(next->iov_base) + skip;
            next->iov_len -= skip;
        }
    }
    return {};
}

iovec part(const uint8_t *bytes, size_t size) { return {const_cast<uint8_t *>(bytes), size}; }

} // namespace

Status sendFrame(int fd, const FrameHeader &header, const Data &body,
                 const std::vector<SharedDescriptor> &descriptors) {
    auto headerBytes = encodeHeader(header);
    std::vector<iovec> parts{part(headerBytes.data(), headerBytes.size()), part(body.data(), body.size())};
    return sendParts(fd, parts, descriptors);
}

Status sendFrame(int fd, const FrameHeader &header, const plist::GatheredBinary &body,
                 const std::vector<SharedDescriptor> &descriptors) {
    auto headerBytes = encodeHeader(header);
    std::vector<iovec> parts;
    parts.reserve(2 * body.pieces.size() + 2);
    parts.push_back(part(headerBytes.data(), headerBytes.size()));
    size_t from = 0;
    for (const auto &piece : body.pieces) {
        parts.push_back(part(body.bytes.data() + from, piece.at - from));
        parts.push_back(part(piece.bytes.data(), piece.bytes.size()));
        from = piece.at;
    }
    parts.push_back(part(body.bytes.data() + from, body.bytes.size() - from));
    return sendParts(fd, parts, descriptors);
}

namespace {

// What came with the bytes of one frame besides them: descriptors (with the header only) and, when
// asked for, the credentials of each part's sender.
struct Ancillary {
    std::vector<SharedDescriptor> *descriptors = nullptr;
    bool descriptorsOk = true;
    bool credentials = false;
    std::optional<ucred> sender;
    bool oneSender = true; // every part so far came with the same credentials
};

// Room for the most descriptors a frame may carry and one set of credentials.
constexpr size_t kControlSpace = CMSG_SPACE(sizeof(int) * kMaximumDescriptors) + CMSG_SPACE(sizeof(ucred));

// Takes descriptors and credentials out of a received message. Descriptors where none may come (in a
// body), more than allowed, or truncated by the kernel mark the frame bad; those that did arrive are
// closed with it.
void collectAncillary(msghdr &msg, Ancillary &extra) {
    std::vector<SharedDescriptor> stray;
    std::vector<SharedDescriptor> &into = extra.descriptors ? *extra.descriptors : stray;
    if (msg.msg_flags & MSG_CTRUNC)
        extra.descriptorsOk = false;
    bool credited = false;
    for (cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET)
            continue;
        if (cm->cmsg_type == SCM_CREDENTIALS && cm->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred c{};
            std::memcpy(&c, CMSG_DATA(cm), sizeof(c));
            credited = true;
            if (!extra.sender)
                extra.sender = c;
            else if (extra.sender->pid != c.pid || extra.sender->uid != c.uid || extra.sender->gid != c.gid)
                extra.oneSender = false;
            continue;
        }
        if (cm->cmsg_type != SCM_RIGHTS)
            continue;
        size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const unsigned char *data = CMSG_DATA(cm);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, data + i * sizeof(int), sizeof(int));
            into.push_back(std::make_shared<const FileDescriptor>(fd));
        }
    }
    if (extra.credentials && !credited)
        extra.oneSender = false;
    if (!stray.empty() || into.size() > kMaximumDescriptors)
        extra.descriptorsOk = false;
}

// Reads exactly `size` bytes; Closed when the peer shut down before the first byte.
ReceiveOutcome readExactly(int fd, uint8_t *into, size_t size, Ancillary &extra) {
    size_t got = 0;
    alignas(cmsghdr) char control[kControlSpace];
    const bool ancillary = extra.descriptors || extra.credentials;
    while (got < size) {
        iovec part{into + got, size - got};
        msghdr msg{};
        msg.msg_iov = &part;
        msg.msg_iovlen = 1;
        if (ancillary) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
        }
        // A body's length is known: the kernel may as well wait for all of it in one call (it stops
        // early only where the sender's credentials change).
        ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | (extra.descriptors ? 0 : MSG_WAITALL));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return got == 0 ? ReceiveOutcome::Closed : ReceiveOutcome::Failed;
        }
        if (n == 0)
            return got == 0 ? ReceiveOutcome::Closed : ReceiveOutcome::Failed;
        if (ancillary)
            collectAncillary(msg, extra);
        got += static_cast<size_t>(n);
    }
    return ReceiveOutcome::Frame;
}

// A body this large is read in parts, so that its largest data value can land in its own buffer.
constexpr size_t kHoldFrom = 64u << 10;
// The first bytes of such a body, read before the rest: they hold the objects that lead up to the
// data value in any message whose large value comes after a few small ones.
constexpr size_t kLeadingBytes = 4u << 10;

// Where the first large data object of a binary property list starts, judged from its leading
// bytes: a data marker with a count of at least kHoldFrom / 2 whose bytes end before the trailer. A
// wrong guess costs only a copy: the reader checks it.
std::optional<std::pair<size_t, size_t>> largeDataIn(const uint8_t *leading, size_t available,
                                                     size_t bodyLength) {
    constexpr size_t kMagic = 8, kTrailer = 32;
    if (available < kMagic || std::memcmp(leading, "bplist00", kMagic) != 0)
        return std::nullopt;
    for (size_t i = kMagic; i + 2 < available; ++i) {
        if (leading[i] != 0x4F || (leading[i + 1] & 0xF0) != 0x10 || (leading[i + 1] & 0x0F) > 3)
            continue;
        size_t width = size_t{1} << (leading[i + 1] & 0x0F);
        size_t start = i + 2 + width;
        if (start > available)
            continue;
        uint64_t count = 0;
        for (size_t k = 0; k < width; ++k)
            count = (count << 8) | leading[i + 2 + k];
        if (count >= kHoldFrom / 2 && start + kTrailer <= bodyLength &&
            count <= bodyLength - kTrailer - start)
            return std::pair<size_t, size_t>{start, static_cast<size_t>(count)};
    }
    return std::nullopt;
}

// Reads a body of `body.size()` bytes, the bytes of its first large data value into `held`.
bool readBody(int fd, Data &body, plist::HeldData &held, Data *spare, Ancillary &extra) {
    auto readInto = [&](uint8_t *into, size_t size) {
        return size == 0 || readExactly(fd, into, size, extra) == ReceiveOutcome::Frame;
    };
    if (body.size() < kHoldFrom)
        return readInto(body.data(), body.size());
    size_t leading = std::min(body.size(), kLeadingBytes);
    if (!readInto(body.data(), leading))
        return false;
    auto large = largeDataIn(body.data(), leading, body.size());
    if (!large)
        return readInto(body.data() + leading, body.size() - leading);
    auto [at, count] = *large;
    held.at = at;
    if (spare && spare->size() >= count && spare->size() / 2 <= count)
        held.bytes = std::move(*spare);
    held.bytes.resize(count);
    size_t already = std::min(leading - std::min(leading, at), count);
    std::memcpy(held.bytes.data(), body.data() + at, already);
    if (leading < at && !readInto(body.data() + leading, at - leading))
        return false;
    return readInto(held.bytes.data() + already, count - already) &&
           readInto(body.data() + at + count, body.size() - at - count);
}

} // namespace

Received receiveFrame(int fd, size_t maximumBody, Data reuse, Data *spareHeld, bool credentials) {
    Received r;
    r.frame.body = std::move(reuse);
    uint8_t headerBytes[kFrameHeaderSize];
    Ancillary extra;
    extra.descriptors = &r.frame.descriptors;
    extra.credentials = credentials;
    r.outcome = readExactly(fd, headerBytes, sizeof(headerBytes), extra);
    if (r.outcome != ReceiveOutcome::Frame) {
        if (r.outcome == ReceiveOutcome::Failed)
            r.reason = "connection closed inside a frame header";
        return r;
    }
    if (!extra.descriptorsOk) {
        r.outcome = ReceiveOutcome::Failed;
        r.reason = "too many descriptors in a frame";
        return r;
    }
    r.frame.header = decodeHeader(headerBytes);
    if (r.frame.header.bodyLength > maximumBody) {
        r.outcome = ReceiveOutcome::Failed;
        r.reason = "frame body of " + std::to_string(r.frame.header.bodyLength) + " bytes over the limit";
        return r;
    }
    r.frame.body.resize(r.frame.header.bodyLength);
    extra.descriptors = nullptr; // descriptors ride with the header only
    if (!readBody(fd, r.frame.body, r.frame.held, spareHeld, extra)) {
        r.outcome = ReceiveOutcome::Failed;
        r.reason = "connection closed inside a frame body";
        return r;
    }
    if (!extra.descriptorsOk) {
        r.outcome = ReceiveOutcome::Failed;
        r.reason = "descriptors inside a frame body";
        return r;
    }
    if (credentials && extra.oneSender)
        r.frame.sender = extra.sender;
    return r;
}

} // namespace platform::xpc::detail
