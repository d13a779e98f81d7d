// The receiving half of a link's payloads: envelopes and their chunks assembled into whole payloads,
// files straight into a staging file, dictionaries and data in memory.
//
// Invariants: a payload is handed on once, complete; one refused at its envelope (too large) is
// reported and its chunks are counted and dropped; a chunk of no payload under way, one past its
// payload's end, a second envelope of one payload or more than eight payloads under way end the
// link; what is given up (cancelled, or discarded when the link ends) leaves no staging file.
#pragma once

#include <TellisDaemon/envelope.h>
#include <TellisDaemon/frame.h>

#include <foundation/error.h>

#include <functional>
#include <map>
#include <string>

namespace tellis::link {

struct IncomingPayload {
    PayloadHeader header;
    platform::Data bytes;    // all kinds but resources
    std::string stagingPath; // resources: the complete file (a device path)
};

class Assembler {
public:
    struct Handlers {
        std::function<void(IncomingPayload)> payload;
        std::function<void(std::string guid, platform::Error)> refused;
    };
    Assembler(std::string name, std::string stagingFolder, uint64_t maximumResource, Handlers handlers);
    ~Assembler();
    Assembler(const Assembler &) = delete;
    Assembler &operator=(const Assembler &) = delete;

    // A payload, chunk or cancel frame; false ends the link, with `reason`.
    bool take(const Frame &frame, std::string &reason);
    // Gives up every payload under way.
    void discardAll();

    struct Partial;

private:
    bool takePayload(const platform::Value &body, std::string &reason);
    bool takeChunk(const platform::Value &body, std::string &reason);
    void complete(Partial partial);
    void log(const std::string &text) const;

    std::string name_;
    std::string stagingFolder_;
    uint64_t maximumResource_;
    Handlers handlers_;
    std::map<std::string, Partial> partials_;
};

} // namespace tellis::link
