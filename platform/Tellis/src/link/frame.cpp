// Frame encoding, decoding and blocking stream reads and writes.
#include <TellisDaemon/frame.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace tellis::link {

using namespace platform;

namespace {

Error frameError(const std::string &text) {
    return Error::make(kGeneralErrorDomain, kPropertyListReadCorruptError, text);
}

// Reads exactly `length` bytes; false at end of stream before the first byte (`clean`) or later.
Status readFully(int fd, uint8_t *out, size_t length, bool *cleanEnd) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, out + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            if (cleanEnd)
                *cleanEnd = done == 0;
            return frameError(done == 0 ? "end of stream" : "the stream ended inside a frame");
        }
        return Error::posix(errno, "read a link frame");
    }
    return {};
}

} // namespace

// Relies on the frame types being numbered without gaps from 1, with Nearby the last. A type added
// after it must replace it here, or decodeFrame() will refuse the new frames.
bool isKnownFrameType(uint8_t type) { return type >= 1 && type <= static_cast<uint8_t>(FrameType::Nearby); }

const char *frameTypeName(FrameType type) {
    switch (type) {
    case FrameType::Hello:
        return "hello";
    case FrameType::Proof:
        return "proof";
    case FrameType::Payload:
        return "payload";
    case FrameType::Chunk:
        return "chunk";
    case FrameType::Stored:
        return "stored";
    case FrameType::Failed:
        return "failed";
    case FrameType::Receipt:
        return "receipt";
    case FrameType::Cancel:
        return "cancel";
    case FrameType::Roll:
        return "roll";
    case FrameType::AboutRequest:
        return "about request";
    case FrameType::AboutAnswer:
        return "about answer";
    case FrameType::Nearby:
        return "nearby";
    }
    return "unknown";
}

// Puts the length, in big-endian order, and the type in front of the body. Large data stays in
// separate pieces, which writeFrame() sends from where they lie instead of copying them into one
// buffer.
Result<plist::GatheredBinary> encodeFrame(FrameType type, const Value &body) {
    PLATFORM_TRY_ASSIGN(plist::GatheredBinary gathered, plist::writeBinaryGathered(body));
    // The length counts the type byte and the body but not its own four bytes. A body of 300 bytes
    // gives 301, sent as 00 00 01 2D.
    const size_t length = gathered.size() + 1;
    if (length > kMaximumFrameLength)
        return Error::make(kGeneralErrorDomain, kPropertyListWriteInvalidError, "a link frame over 16 MiB");
    Data prefixed;
    prefixed.reserve(kFrameHeaderLength + gathered.bytes.size());
    prefixed.push_back(static_cast<uint8_t>(length >> 24));
    prefixed.push_back(static_cast<uint8_t>(length >> 16));
    prefixed.push_back(static_cast<uint8_t>(length >> 8));
    prefixed.push_back(static_cast<uint8_t>(length));
    prefixed.push_back(static_cast<uint8_t>(type));
    prefixed.insert(prefixed.end(), gathered.bytes.begin(), gathered.bytes.end());
    gathered.bytes = std::move(prefixed);
    for (auto &piece : gathered.pieces)
        piece.at += kFrameHeaderLength;
    return gathered;
}

Result<size_t> decodeLength(const uint8_t header[4]) {
    size_t length =
        (size_t(header[0]) << 24) | (size_t(header[1]) << 16) | (size_t(header[2]) << 8) | header[3];
    // Zero is refused because the type byte is always counted, which also keeps `length - 1` in
    // FrameReader::next() from wrapping. The upper bound is checked before any buffer of that size
    // is made.
    if (length == 0 || length > kMaximumFrameLength)
        return frameError("a link frame of length " + std::to_string(length));
    return length;
}

Result<Frame> decodeFrame(uint8_t type, const Data &body) {
    if (!isKnownFrameType(type))
        return frameError("a link frame of unknown type " + std::to_string(type));
    PLATFORM_TRY_ASSIGN(Value value, plist::readValue(body));
    if (!value.isDictionary())
        return frameError("a link frame whose body is not a dictionary");
    return Frame{static_cast<FrameType>(type), std::move(value)};
}

// Expects the type byte followed by the body, with the length prefix already removed.
Result<Frame> decodeFrame(const Data &bytes) {
    if (bytes.empty())
        return frameError("an empty link frame");
    return decodeFrame(bytes[0], Data(bytes.begin() + 1, bytes.end()));
}

// An empty optional means the stream ended exactly between two frames. An end anywhere later is an
// error, which is why only the header read asks for `clean`.
Result<std::optional<Frame>> FrameReader::next() {
    uint8_t header[4];
    bool clean = false;
    if (auto read = readFully(fd_, header, sizeof header, &clean); !read.ok()) {
        if (clean)
            return std::optional<Frame>();
        return read.error();
    }
    PLATFORM_TRY_ASSIGN(size_t length, decodeLength(header));
    uint8_t type = 0;
    PLATFORM_TRY(readFully(fd_, &type, 1, nullptr));
    // The buffer is kept between calls, so its capacity is reused by later frames.
    buffer_.resize(length - 1);
    PLATFORM_TRY(readFully(fd_, buffer_.data(), buffer_.size(), nullptr));
    PLATFORM_TRY_ASSIGN(Frame frame, decodeFrame(type, buffer_));
    return std::optional<Frame>(std::move(frame));
}

Status writeFrame(int fd, FrameType type, const Value &body) {
    PLATFORM_TRY_ASSIGN(plist::GatheredBinary frame, encodeFrame(type, body));
    // The pieces in order, with the plain bytes between them.
    std::vector<iovec> parts;
    // `at` marks how far the plain bytes are covered. With 20 plain bytes and a 100-byte piece at
    // position 8, the parts are 8 plain bytes, the piece, then the remaining 12.
    size_t at = 0;
    for (const auto &piece : frame.pieces) {
        if (piece.at > at)
            parts.push_back({frame.bytes.data() + at, piece.at - at});
        // iovec has no const form; sendmsg only reads from the memory.
        parts.push_back({const_cast<uint8_t *>(piece.bytes.data()), piece.bytes.size()});
        at = piece.at;
    }
    if (at < frame.bytes.size())
        parts.push_back({frame.bytes.data() + at, frame.bytes.size() - at});
    size_t index = 0;
    while (index < parts.size()) {
        msghdr message{};
        message.msg_iov = parts.data() + index;
        // The kernel refuses more than IOV_MAX parts in a call, so a longer list goes out over
        // several rounds.
        message.msg_iovlen = std::min<size_t>(parts.size() - index, IOV_MAX);
        // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE, which
        // by default ends the process.
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::posix(errno, "write a link frame");
        }
        size_t written = static_cast<size_t>(n);
        // A send may stop anywhere, so finished parts are skipped and the one it stopped in is
        // shortened. With parts of 8, 100 and 12 and 50 bytes sent, the first is done and the
        // second resumes at byte 42 with 58 left.
        while (index < parts.size() && written >= parts[index].iov_len) {
            written -= parts[index].iov_len;
            ++index;
        }
        if (index < parts.size()) {
            parts[index].iov_base = static_cast<uint8_t *>(parts[index].iov_base) + written;
            parts[index].iov_len -= written;
        }
    }
    return {};
}

} // namespace tellis::link
