// The trace image's event offset and the readers' Base64 decoding: round trips with line breaks and
// stray characters, each invalid packet with its message, and a room too small.
#include "fixture.h"

#include <Faultscribe/ktrace_image.h>

#include <foundation/base64.h>

namespace faultscribe_tests {

namespace {

using Faultscribe::DecodeOutcome;

// Checks the two pure pieces that trace images rest on: where the events begin after the thread
// map, and how Base64 text turns back into bytes. The decoder writes into a buffer the caller
// provides and returns an outcome, a message and the number of bytes written. Tests therefore size
// the buffer first and cut it to the returned length afterwards.
class KtraceImageTest : public ReportTest {};

// The numbers fit 20 bytes of header plus 28 per thread, rounded up to 4096. 145 threads take 4080
// bytes and stay in the first page; 146 take 4108 and push the events to 8192.
TEST_F(KtraceImageTest, EventsStartAtTheNextPage) {
    EXPECT_EQ(Faultscribe::traceEventsOffset(1000), 28672u);
    EXPECT_EQ(Faultscribe::traceEventsOffset(0), 4096u);
    EXPECT_EQ(Faultscribe::traceEventsOffset(145), 8192u - 4096u);
    EXPECT_EQ(Faultscribe::traceEventsOffset(146), 8192u);
}

TEST_F(KtraceImageTest, DecodesWhatAnEncoderWroteWhateverStandsBetweenSymbols) {
    // Lengths 1, 2 and 3 end in two, one and no padding signs; 0 checks empty text and 1000 spans
    // many line breaks.
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 1000u}) {
        std::vector<uint8_t> raw(n);
        for (size_t i = 0; i < n; ++i)
            raw[i] = static_cast<uint8_t>(i * 7 + 3);
        std::string text = platform::base64Encode(std::span<const uint8_t>(raw));
        std::string broken;
        for (size_t i = 0; i < text.size(); ++i)
            broken += text.substr(i, 1) + (i % 60 == 59 ? "\n" : i % 7 == 0 ? " *" : "");
        // Sized from the unbroken text, since the added characters decode to nothing.
        std::vector<uint8_t> out(Faultscribe::decodeRoom(text.size()));
        auto r = Faultscribe::decodeTraceBase64(broken, out.data(), out.size());
        EXPECT_EQ(r.outcome, DecodeOutcome::Ok) << n << r.message;
        out.resize(r.length);
        EXPECT_EQ(out, raw) << n;
    }
}

TEST_F(KtraceImageTest, InvalidPacketsAndAFullRoom) {
    struct Case {
        std::string text;
        DecodeOutcome outcome;
        std::string message;
        size_t length;
    };
    // The length counts bytes from groups finished before the fault: "QUJD=" keeps the 3 of ABC,
    // while "QU=A" breaks inside its first group and keeps 0. In "QUI=QUJD" the padded group ends
    // the data, so the next symbol is refused after 2 bytes.
    const std::vector<Case> cases = {
        {"QUJD=", DecodeOutcome::InvalidPacket, "g<0, x=4", 3},
        {"QU===", DecodeOutcome::InvalidPacket, "g<0, x=4", 1},
        {"QU=A", DecodeOutcome::InvalidPacket, "only allow = to be at the end, g=2 x=3, in[x]=A c=A, inlen=4",
         0},
        {"QUI=QUJD", DecodeOutcome::InvalidPacket,
         "only allow = to be at the end, g=0 x=4, in[x]=Q c=Q, inlen=8", 2},
        {"QUJDRA", DecodeOutcome::InvalidPacket, "y=2, g=3, z=6 outlen=3", 3},
        {"QQ==", DecodeOutcome::Ok, "", 1},
    };
    for (const auto &c : cases) {
        uint8_t out[16];
        auto r = Faultscribe::decodeTraceBase64(c.text, out, sizeof out);
        EXPECT_EQ(r.outcome, c.outcome) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
        EXPECT_EQ(r.length, c.length) << c.text;
        if (!c.message.empty()) {
            EXPECT_TRUE(env_.log().contains(c.message)) << c.text;
        }
    }
    uint8_t small[2] = {0, 0};
    // The text decodes to ABC; with room for two bytes, AB is kept and the outcome tells that the
    // rest did not fit.
    auto r = Faultscribe::decodeTraceBase64("QUJD", small, sizeof small);
    EXPECT_EQ(r.outcome, DecodeOutcome::Full);
    EXPECT_EQ(r.length, 2u);
    EXPECT_EQ(small[1], 'B');
}

} // namespace

} // namespace faultscribe_tests
