// ProtoMessage: the base of every wire message. A subclass writes its fields in ascending number
// (writeTo), reads them back (readFrom) and computes its encoded size (computeByteSize), caching the
// sizes of what it embeds so that the write pass does not compute them again.
//
// Invariants: data() is exactly byteSize() bytes, written in one pre-sized buffer; fromData() over
// any bytes yields a message or none, never reads outside them; the cached size is never copied.
#pragma once

#include <protobuf/reader.h>
#include <protobuf/writer.h>

#include <atomic>
#include <optional>
#include <span>
#include <vector>

namespace protobuf {

class ProtoMessage {
public:
    ProtoMessage() = default;
    ProtoMessage(const ProtoMessage &) {}
    ProtoMessage &operator=(const ProtoMessage &) { return *this; }
    virtual ~ProtoMessage() = default;

    // Computes the encoded size (and the cached sizes of embedded messages).
    size_t byteSize() const {
        const size_t size = computeByteSize();
        cachedSize_.store(size, std::memory_order_relaxed);
        return size;
    }
    // The size of the last byteSize(); what a parent's write pass uses for this embedded message.
    size_t cachedByteSize() const { return cachedSize_.load(std::memory_order_relaxed); }

    virtual void writeTo(ProtoWriter &writer) const = 0;
    // Reads fields until the reader's limit or an end-group tag; false on any failure.
    virtual bool readFrom(ProtoReader &reader) = 0;

    std::vector<uint8_t> data() const;
    // Parses all of `bytes` (a limit at the top level too); none when parsing fails.
    template <typename M> static std::optional<M> fromData(std::span<const uint8_t> bytes) {
        std::optional<M> message(std::in_place);
        ProtoReader reader(bytes);
        if (!message->readFrom(reader))
            message.reset();
        return message;
    }

    // For subclasses: an embedded message as a length-delimited field, and its read.
    static size_t embeddedSize(uint32_t field, const ProtoMessage &message) {
        return tagSize(field) + lengthDelimitedSize(message.byteSize());
    }
    static void writeEmbedded(ProtoWriter &writer, uint32_t field, const ProtoMessage &message) {
        writer.writeLengthDelimitedHeader(field, message.cachedByteSize());
        message.writeTo(writer);
    }
    static bool readEmbedded(ProtoReader &reader, ProtoMessage &message) {
        uint64_t length = 0;
        const uint8_t *saved = nullptr;
        if (!reader.readVarint64(length) || !reader.pushLimit(length, saved))
            return false;
        // An end group inside ends this message; the parent resumes after its length.
        const bool ok = message.readFrom(reader);
        reader.popLimit(saved);
        return ok;
    }

protected:
    virtual size_t computeByteSize() const = 0;

private:
    mutable std::atomic<size_t> cachedSize_{0};
};

// The base of request messages; its request features are unused by the wire messages.
class ProtoRequest : public ProtoMessage {};

} // namespace protobuf
