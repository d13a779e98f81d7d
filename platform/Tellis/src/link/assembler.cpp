// Payloads assembled from their envelopes and chunks.
#include <TellisDaemon/assembler.h>

#include <Tellis/constants.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tellis::link {

using namespace platform;

namespace {

// At most this many payloads may be half-received on one link.
constexpr size_t kMaximumPartials = 8;

// A write may take less than it was given: of 10000 bytes the first may take 4096, and the next
// starts there with 5904 left. A result of zero is turned into EIO so that the loop cannot spin.
Status writeAll(int fd, const uint8_t *data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error::posix(n < 0 ? errno : EIO, "write a staging file");
        data += n;
        length -= static_cast<size_t>(n);
    }
    return {};
}

} // namespace

// An fd of 0 or more means the content goes to the file at `path`; otherwise it gathers in
// `bytes`, or nowhere when discarded. The fd is a plain number that no destructor closes, so
// whoever drops a Partial must close it and remove the file.
struct Assembler::Partial {
    PayloadHeader header;
    Data bytes;
    int fd = -1;
    std::string path;
    uint64_t received = 0;
    bool discard = false; // refused at its envelope: its chunks are counted and dropped
};

Assembler::Assembler(std::string name, std::string stagingFolder, uint64_t maximumResource, Handlers handlers)
    : name_(std::move(name)), stagingFolder_(std::move(stagingFolder)), maximumResource_(maximumResource),
      handlers_(std::move(handlers)) {}

Assembler::~Assembler() { discardAll(); }

void Assembler::log(const std::string &text) const { log::toSystemLog(log::Level::Error, name_, text); }

// False means the link cannot go on, with the cause in `reason`. A payload refused by itself is
// told to the `refused` handler and still answers true, so the others on the link continue.
bool Assembler::take(const Frame &frame, std::string &reason) {
    if (frame.type == FrameType::Payload)
        return takePayload(frame.body, reason);
    if (frame.type == FrameType::Chunk)
        return takeChunk(frame.body, reason);
    if (frame.type == FrameType::Cancel) {
        // A guid not under way is no error, as a cancel can arrive after its payload was
        // completed.
        if (const std::string *guid = frame.body["g"].asText()) {
            auto it = partials_.find(*guid);
            if (it != partials_.end()) {
                if (it->second.fd >= 0) {
                    ::close(it->second.fd);
                    (void)files::removeItem(it->second.path);
                }
                partials_.erase(it);
            }
        }
        return true;
    }
    reason = "not a payload frame";
    return false;
}

bool Assembler::takePayload(const Value &body, std::string &reason) {
    auto header = parseHeader(body, maximumResource_);
    if (!header.ok()) {
        // One that is only too large is refused, and its chunks skipped; anything else ends the link.
        const std::string *guid = body["g"].asText();
        auto size = body["z"].asUInt64();
        // The cause is known only from the error's text, so the words "size limit" in
        // parseHeader's message matter: reworded, a payload that is too large would end the link.
        bool tooLarge =
            guid && size && header.error().localizedDescription().find("size limit") != std::string::npos;
        if (!tooLarge) {
            reason = "a malformed envelope: " + header.error().localizedDescription();
            return false;
        }
        if (handlers_.refused)
            handlers_.refused(
                *guid, Error::make(TellisErrorDomain, TellisErrorTooLarge, "the payload is too large"));
        // Without inline bytes, chunks are still to come. A discarded Partial takes them in, since
        // takeChunk ends the link over a chunk whose guid it does not know. It holds one of the
        // kMaximumPartials places until its size is counted off.
        if (!body.contains("b") && *size > 0) {
            if (partials_.size() >= kMaximumPartials || partials_.count(*guid)) {
                reason = "too many payloads under way";
                return false;
            }
            Partial skip;
            skip.header.guid = *guid;
            skip.header.size = *size;
            skip.discard = true;
            partials_.emplace(*guid, std::move(skip));
        }
        return true;
    }
    // Stands before the staging file is opened: for a guid already under way, O_TRUNC would empty
    // the file its first payload is being written to.
    if (partials_.count(header->guid) || partials_.size() >= kMaximumPartials) {
        reason = "a payload already under way, or too many of them";
        return false;
    }
    Partial partial;
    partial.header = std::move(*header);
    if (partial.header.kind == PayloadKind::Resource) {
        partial.path = stagingFolder_ + "/" + partial.header.guid + ".partial";
        auto fd = device::openFile(partial.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (!fd.ok()) {
            log("cannot stage an incoming file: " + fd.error().localizedDescription());
            if (handlers_.refused)
                handlers_.refused(partial.header.guid, Error::make(TellisErrorDomain, TellisErrorRefused,
                                                                   "the file cannot be stored"));
            // Only this payload is lost. It stays registered so that its chunks are still counted,
            // and the empty path leaves nothing to remove.
            partial.discard = true;
            partial.path.clear();
        } else {
            partial.fd = *fd;
        }
    }
    // The inline bytes are moved out of the header, so the finished payload does not carry them
    // twice.
    if (partial.header.bytes) {
        Data inlineBytes = std::move(*partial.header.bytes);
        partial.header.bytes.reset();
        partial.received = inlineBytes.size();
        if (partial.fd >= 0) {
            // This Partial is not in partials_ yet, so discardAll() would not find it; its file is
            // closed and removed here.
            if (auto written = writeAll(partial.fd, inlineBytes.data(), inlineBytes.size()); !written.ok()) {
                reason = written.error().localizedDescription();
                ::close(partial.fd);
                (void)files::removeItem(partial.path);
                return false;
            }
        } else {
            partial.bytes = std::move(inlineBytes);
        }
    } else if (partial.header.kind != PayloadKind::Resource) {
        partial.bytes.reserve(partial.header.size);
    }
    // True at once for a size of 0 or when everything came inline; such a payload never enters
    // partials_.
    if (partial.received == partial.header.size) {
        complete(std::move(partial));
        return true;
    }
    // The key is copied first because the same call moves the Partial, guid included.
    std::string guid = partial.header.guid;
    partials_.emplace(guid, std::move(partial));
    return true;
}

bool Assembler::takeChunk(const Value &body, std::string &reason) {
    const std::string *guid = body["g"].asText();
    const Data *data = body["d"].asData();
    auto it = guid ? partials_.find(*guid) : partials_.end();
    if (!data || it == partials_.end()) {
        reason = "a chunk of no payload under way";
        return false;
    }
    Partial &partial = it->second;
    // With a size of 100 and 90 received, a chunk of 10 completes the payload and one of 11 ends
    // the link. An empty chunk is refused as well, since it would bring the payload no further.
    if (data->empty() || partial.received + data->size() > partial.header.size) {
        reason = "a chunk past the end of its payload";
        return false;
    }
    // Counted before the discard test, so a refused payload reaches its size too and gives up its
    // place.
    partial.received += data->size();
    if (!partial.discard) {
        if (partial.fd >= 0) {
            if (auto written = writeAll(partial.fd, data->data(), data->size()); !written.ok()) {
                log("cannot stage an incoming file: " + written.error().localizedDescription());
                if (handlers_.refused)
                    handlers_.refused(partial.header.guid, Error::make(TellisErrorDomain, TellisErrorRefused,
                                                                       "the file cannot be stored"));
                ::close(partial.fd);
                // Marks the file as closed, so that a later cancel or discardAll() does not close
                // the same number again, which might by then belong to another file.
                partial.fd = -1;
                (void)files::removeItem(partial.path);
                partial.discard = true;
            }
        } else {
            partial.bytes.insert(partial.bytes.end(), data->begin(), data->end());
        }
    }
    if (partial.received == partial.header.size) {
        // Moved out and erased before complete() runs the handler, so the guid and its place are
        // already free by then. `partial` and `it` must not be used after the erase.
        Partial done = std::move(partial);
        partials_.erase(it);
        complete(std::move(done));
    }
    return true;
}

// A discarded payload ends in silence, as its refusal was reported earlier. A staged file is
// closed but left on disk, and its path goes to the handler, which has to move or remove it.
void Assembler::complete(Partial partial) {
    if (partial.discard)
        return;
    IncomingPayload payload;
    payload.header = std::move(partial.header);
    if (partial.fd >= 0) {
        ::close(partial.fd);
        payload.stagingPath = partial.path;
    } else {
        payload.bytes = std::move(partial.bytes);
    }
    if (handlers_.payload)
        handlers_.payload(std::move(payload));
}

// Drops what is half-received without calling a handler. Files of completed payloads are
// untouched, as those have left partials_, and a second call finds the map empty.
void Assembler::discardAll() {
    for (auto &[guid, partial] : partials_)
        if (partial.fd >= 0) {
            ::close(partial.fd);
            (void)files::removeItem(partial.path);
        }
    partials_.clear();
}

} // namespace tellis::link
