// The frame decoder. Input: a byte stream as a computer sends it, fed in pieces whose sizes the
// first byte picks. Every frame taken out decodes again to the same value once re-encoded; the
// decoder never holds more than one frame; a lost stream stays lost.
#include <Brevock/frame.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using Brevock::FrameDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    FrameDecoder decoder;
    bool lost = false;
    for (size_t at = 1; at < size; at += piece) {
        decoder.feed(data + at, std::min(piece, size - at));
        platform::Value frame;
        for (;;) {
            FrameDecoder::State state = decoder.next(frame);
            if (state == FrameDecoder::State::NeedMore)
                break;
            if (state != FrameDecoder::State::Frame) {
                lost = true;
                break;
            }
            if (lost)
                std::abort(); // a frame after the stream was lost
            auto again = Brevock::encodeFrame(frame);
            if (again.ok()) {
                FrameDecoder check;
                check.feed(again->data(), again->size());
                platform::Value copy;
                if (check.next(copy) != FrameDecoder::State::Frame || !(copy == frame))
                    std::abort(); // a frame that does not survive its own encoding
            }
        }
        if (decoder.buffered() > Brevock::kFrameHeaderSize + Brevock::kMaximumFrameBody)
            std::abort();
        if (lost)
            break;
    }
    return 0;
}
