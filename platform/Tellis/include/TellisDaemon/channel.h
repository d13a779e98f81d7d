// One link between two daemons over a connected stream socket: a reader thread that takes frames in,
// assembles payloads from their chunks (files straight into a staging file) and hands everything
// else on; a writer thread that sends control frames first and then payloads by priority, a file in
// 1 MiB chunks read as they go out, so an urgent message passes a large file between two chunks.
//
// Invariants:
// - Payload, chunk and cancel frames are refused (the link ends) until acceptPayloads(); after the
//   peer's proof frame nothing more is read until acceptPayloads() or close().
// - Within one priority payloads go out one after another, in the order they were handed over.
// - A link that ends leaves no staging file of a payload it had not completed.
// - `closed` is called once, after the last other handler call.
#pragma once

#include <TellisDaemon/assembler.h>
#include <TellisDaemon/envelope.h>
#include <TellisDaemon/frame.h>

#include <xpc/descriptor.h>

#include <foundation/error.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tellis::link {

// Frames under way between two ends in one process, counted as clock activity so that a test's
// clock waits for them; shared by both ends, given up when either ends.
class LinkActivity {
public:
    ~LinkActivity() { close(); }
    bool sent();
    void handled();
    void close();

private:
    std::mutex mutex_;
    long outstanding_ = 0;
    bool closed_ = false;
};

struct OutgoingTransfer {
    PayloadHeader header;                 // without inline bytes; the writer adds them for small payloads
    platform::Data bytes;                 // the bytes of a dictionary, data or protobuf payload
    platform::xpc::SharedDescriptor file; // a resource's file, read from offset 0
    std::atomic<bool> cancelled{false};
    // The writer's own.
    bool started = false;
    uint64_t offset = 0;
};
using OutgoingTransferRef = std::shared_ptr<OutgoingTransfer>;

class Channel {
public:
    struct Config {
        std::string name;          // for log lines
        std::string stagingFolder; // device path where incoming files are assembled
        uint64_t maximumResource = 0;
        std::shared_ptr<LinkActivity> activity; // frames counted as clock activity (one process only)
    };
    struct Handlers {
        std::function<void(Frame)> control;
        std::function<void(IncomingPayload)> payload;
        // An envelope refused at once (too large); its chunks are skipped.
        std::function<void(std::string guid, platform::Error)> refused;
        // An outgoing file could not be read to its end; its receiver was told to drop it.
        std::function<void(std::string guid)> abandoned;
        std::function<void(std::string reason)> closed;
    };

    static std::shared_ptr<Channel> start(platform::xpc::FileDescriptor socket, Config config,
                                          Handlers handlers);
    ~Channel(); // ends the link and waits for both threads (unless called on one of them)
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    void send(FrameType type, platform::Value body);
    void sendPayload(OutgoingTransferRef transfer);
    void acceptPayloads();
    void close();

    struct State;
    explicit Channel(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
    std::thread reader_;
    std::thread writer_;
};

} // namespace tellis::link
