// The link's reader and writer threads.
#include <TellisDaemon/channel.h>

#include <Tellis/constants.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace tellis::link {

using namespace platform;

namespace {

// At most this many payloads may be half-received on one link.
constexpr size_t kMaximumPartials = 8;

struct Partial {
    PayloadHeader header;
    Data bytes;
    int fd = -1;
    std::string path;
    uint64_t received = 0;
    bool discard = false; // refused at its envelope: its chunks are counted and dropped
};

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

// Reads exactly `length` bytes at `offset`; false when the file is shorter or unreadable.
bool readAt(int fd, uint64_t offset, Data &out, size_t length) {
    out.resize(length);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool LinkActivity::sent() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    ++outstanding_;
    Clock::beginActivity();
    return true;
}

void LinkActivity::handled() {
    std::lock_guard lock(mutex_);
    if (closed_ || outstanding_ == 0)
        return;
    --outstanding_;
    Clock::endActivity();
}

void LinkActivity::close() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    closed_ = true;
    if (outstanding_ > 0)
        Clock::endActivity(static_cast<int>(outstanding_));
    outstanding_ = 0;
}

struct Channel::State {
    xpc::FileDescriptor socket;
    Config config;
    Handlers handlers;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Frame> control;
    std::map<int, std::deque<OutgoingTransferRef>, std::greater<int>> transfers;
    bool closing = false;
    std::atomic<bool> accepting{false};
    std::map<std::string, Partial> partials; // the reader's own

    void log(log::Level level, const std::string &text) const { log::toSystemLog(level, config.name, text); }

    // Ends the link: both threads leave their blocking calls.
    void shutdown() {
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        wake.notify_all();
        ::shutdown(socket.get(), SHUT_RDWR);
    }

    // Counts one frame owed to the peer (one process only): from when it is due until the peer has
    // handled it, so a test's clock waits for it.
    void owe() {
        if (config.activity)
            config.activity->sent();
    }
    void paid() {
        if (config.activity)
            config.activity->handled();
    }

    // Writes one frame that was owed; a frame that cannot be written is given up.
    Status write(FrameType type, const Value &body) {
        Status written = writeFrame(socket.get(), type, body);
        if (!written.ok())
            paid();
        return written;
    }

    void runReader();
    void runWriter();
    // One incoming frame; false ends the link (with `reason`).
    bool take(Frame frame, std::string &reason);
    bool takePayload(const Value &body, std::string &reason);
    bool takeChunk(const Value &body, std::string &reason);
    void complete(Partial partial);
    void discardPartials();
    // The next frame the writer owes, or none when there is nothing to send.
    bool nextFrame(FrameType &type, Value &body, OutgoingTransferRef &abandoned);
};

bool Channel::State::takePayload(const Value &body, std::string &reason) {
    auto header = parseHeader(body, config.maximumResource);
    if (!header.ok()) {
        // One that is only too large is refused, and its chunks skipped; anything else ends the link.
        const std::string *guid = body["g"].asText();
        auto size = body["z"].asUInt64();
        bool tooLarge =
            guid && size && header.error().localizedDescription().find("size limit") != std::string::npos;
        if (!tooLarge) {
            reason = "a malformed envelope: " + header.error().localizedDescription();
            return false;
        }
        if (handlers.refused)
            handlers.refused(*guid,
                             Error::make(TellisErrorDomain, TellisErrorTooLarge, "the payload is too large"));
        if (!body.contains("b") && *size > 0) {
            if (partials.size() >= kMaximumPartials || partials.count(*guid)) {
                reason = "too many payloads under way";
                return false;
            }
            Partial skip;
            skip.header.guid = *guid;
            skip.header.size = *size;
            skip.discard = true;
            partials.emplace(*guid, std::move(skip));
        }
        return true;
    }
    if (partials.count(header->guid) || partials.size() >= kMaximumPartials) {
        reason = "a payload already under way, or too many of them";
        return false;
    }
    Partial partial;
    partial.header = std::move(*header);
    if (partial.header.kind == PayloadKind::Resource) {
        partial.path = config.stagingFolder + "/" + partial.header.guid + ".partial";
        auto fd = device::openFile(partial.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (!fd.ok()) {
            log(log::Level::Error, "cannot stage an incoming file: " + fd.error().localizedDescription());
            if (handlers.refused)
                handlers.refused(partial.header.guid, Error::make(TellisErrorDomain, TellisErrorRefused,
                                                                  "the file cannot be stored"));
            partial.discard = true;
            partial.path.clear();
        } else {
            partial.fd = *fd;
        }
    }
    if (partial.header.bytes) {
        Data inlineBytes = std::move(*partial.header.bytes);
        partial.header.bytes.reset();
        partial.received = inlineBytes.size();
        if (partial.fd >= 0) {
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
    if (partial.received == partial.header.size) {
        complete(std::move(partial));
        return true;
    }
    std::string guid = partial.header.guid;
    partials.emplace(guid, std::move(partial));
    return true;
}

bool Channel::State::takeChunk(const Value &body, std::string &reason) {
    const std::string *guid = body["g"].asText();
    const Data *data = body["d"].asData();
    auto it = guid ? partials.find(*guid) : partials.end();
    if (!data || it == partials.end()) {
        reason = "a chunk of no payload under way";
        return false;
    }
    Partial &partial = it->second;
    if (data->empty() || partial.received + data->size() > partial.header.size) {
        reason = "a chunk past the end of its payload";
        return false;
    }
    partial.received += data->size();
    if (!partial.discard) {
        if (partial.fd >= 0) {
            if (auto written = writeAll(partial.fd, data->data(), data->size()); !written.ok()) {
                log(log::Level::Error,
                    "cannot stage an incoming file: " + written.error().localizedDescription());
                if (handlers.refused)
                    handlers.refused(partial.header.guid, Error::make(TellisErrorDomain, TellisErrorRefused,
                                                                      "the file cannot be stored"));
                ::close(partial.fd);
                partial.fd = -1;
                (void)files::removeItem(partial.path);
                partial.discard = true;
            }
        } else {
            partial.bytes.insert(partial.bytes.end(), data->begin(), data->end());
        }
    }
    if (partial.received == partial.header.size) {
        Partial done = std::move(partial);
        partials.erase(it);
        complete(std::move(done));
    }
    return true;
}

void Channel::State::complete(Partial partial) {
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
    if (handlers.payload)
        handlers.payload(std::move(payload));
}

void Channel::State::discardPartials() {
    for (auto &[guid, partial] : partials)
        if (partial.fd >= 0) {
            ::close(partial.fd);
            (void)files::removeItem(partial.path);
        }
    partials.clear();
}

bool Channel::State::take(Frame frame, std::string &reason) {
    switch (frame.type) {
    case FrameType::Payload:
    case FrameType::Chunk:
    case FrameType::Cancel:
        if (!accepting) {
            reason = std::string("a ") + frameTypeName(frame.type) + " frame before the link was trusted";
            return false;
        }
        if (frame.type == FrameType::Payload)
            return takePayload(frame.body, reason);
        if (frame.type == FrameType::Chunk)
            return takeChunk(frame.body, reason);
        if (const std::string *guid = frame.body["g"].asText()) {
            auto it = partials.find(*guid);
            if (it != partials.end()) {
                if (it->second.fd >= 0) {
                    ::close(it->second.fd);
                    (void)files::removeItem(it->second.path);
                }
                partials.erase(it);
            }
        }
        return true;
    case FrameType::Proof: {
        // What the peer sends after its proof it sends trusting this end: nothing more is read
        // until this end has judged the proof (and trusts the peer, or ends the link).
        if (handlers.control)
            handlers.control(std::move(frame));
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return accepting || closing; });
        return !closing;
    }
    default:
        if (handlers.control)
            handlers.control(std::move(frame));
        return true;
    }
}

void Channel::State::runReader() {
    FrameReader reader(socket.get());
    std::string reason = "the peer closed the link";
    for (;;) {
        auto next = reader.next();
        if (!next.ok()) {
            bool closingNow;
            {
                std::lock_guard lock(mutex);
                closingNow = closing;
            }
            reason = closingNow ? "the link was closed" : next.error().localizedDescription();
            break;
        }
        if (!*next)
            break;
        bool kept = take(std::move(**next), reason);
        paid();
        if (!kept)
            break;
    }
    shutdown();
    discardPartials();
    if (config.activity)
        config.activity->close();
    if (handlers.closed)
        handlers.closed(reason);
}

bool Channel::State::nextFrame(FrameType &type, Value &body, OutgoingTransferRef &abandoned) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (closing)
            return false;
        if (!control.empty()) {
            type = control.front().type;
            body = std::move(control.front().body);
            control.pop_front();
            return true;
        }
        for (auto &[priority, queue] : transfers) {
            while (!queue.empty()) {
                OutgoingTransferRef transfer = queue.front();
                if (transfer->cancelled) {
                    queue.pop_front();
                    if (!transfer->started) {
                        paid(); // its envelope never goes
                        continue;
                    }
                    type = FrameType::Cancel;
                    body = Value::dictionary({{"g", transfer->header.guid}});
                    return true;
                }
                lock.unlock();
                // Reading the file happens outside the lock; only this thread touches the transfer.
                const uint64_t size = transfer->header.size;
                if (!transfer->started) {
                    transfer->started = true;
                    PayloadHeader header = transfer->header;
                    if (size <= kInlineLength) {
                        Data bytes;
                        if (transfer->file) {
                            if (!readAt(transfer->file->get(), 0, bytes, static_cast<size_t>(size))) {
                                abandoned = transfer;
                                paid();
                                lock.lock();
                                queue.pop_front();
                                return false;
                            }
                        } else {
                            bytes = transfer->bytes;
                        }
                        header.bytes = std::move(bytes);
                        transfer->offset = size;
                    }
                    type = FrameType::Payload;
                    body = headerBody(header);
                } else {
                    size_t length =
                        static_cast<size_t>(std::min<uint64_t>(kChunkLength, size - transfer->offset));
                    Data piece;
                    bool read = transfer->file
                                    ? readAt(transfer->file->get(), transfer->offset, piece, length)
                                    : (piece.assign(transfer->bytes.begin() +
                                                        static_cast<ptrdiff_t>(transfer->offset),
                                                    transfer->bytes.begin() +
                                                        static_cast<ptrdiff_t>(transfer->offset + length)),
                                       true);
                    if (!read) {
                        abandoned = transfer;
                        type = FrameType::Cancel;
                        body = Value::dictionary({{"g", transfer->header.guid}});
                        transfer->offset = size;
                    } else {
                        transfer->offset += length;
                        type = FrameType::Chunk;
                        body =
                            Value::dictionary({{"g", transfer->header.guid}, {"d", Value(std::move(piece))}});
                    }
                }
                lock.lock();
                if (transfer->offset >= size) {
                    if (!queue.empty() && queue.front() == transfer)
                        queue.pop_front();
                } else {
                    owe(); // the next chunk
                }
                return true;
            }
        }
        wake.wait(lock);
    }
}

void Channel::State::runWriter() {
    for (;;) {
        FrameType type;
        Value body;
        OutgoingTransferRef abandoned;
        bool have = nextFrame(type, body, abandoned);
        if (abandoned && handlers.abandoned)
            handlers.abandoned(abandoned->header.guid);
        if (!have) {
            if (abandoned)
                continue; // a small file that could not be read: nothing went out for it
            return;
        }
        if (auto written = write(type, body); !written.ok()) {
            log(log::Level::Notice, "link write failed: " + written.error().localizedDescription());
            shutdown();
            return;
        }
    }
}

std::shared_ptr<Channel> Channel::start(xpc::FileDescriptor socket, Config config, Handlers handlers) {
    auto state = std::make_shared<State>();
    state->socket = std::move(socket);
    state->config = std::move(config);
    state->handlers = std::move(handlers);
    auto channel = std::make_shared<Channel>(state);
    channel->reader_ = std::thread([state] { state->runReader(); });
    channel->writer_ = std::thread([state] { state->runWriter(); });
    return channel;
}

Channel::Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}

Channel::~Channel() {
    state_->shutdown();
    for (std::thread *t : {&reader_, &writer_}) {
        if (!t->joinable())
            continue;
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

void Channel::send(FrameType type, Value body) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closing)
            return;
        state_->owe();
        state_->control.push_back(Frame{type, std::move(body)});
    }
    state_->wake.notify_all();
}

void Channel::sendPayload(OutgoingTransferRef transfer) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closing)
            return;
        state_->owe(); // its envelope
        state_->transfers[transfer->header.priority].push_back(std::move(transfer));
    }
    state_->wake.notify_all();
}

void Channel::acceptPayloads() {
    {
        std::lock_guard lock(state_->mutex);
        state_->accepting = true;
    }
    state_->wake.notify_all();
}

void Channel::close() { state_->shutdown(); }

} // namespace tellis::link
