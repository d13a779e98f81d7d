// Frames: the stream decoder and one-frame socket reads and writes with their results and time-outs.
#include <Brevock/frame.h>
#include <Brevock/socket_io.h>

#include <foundation/clock.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Brevock;
using platform::Data;
using platform::Value;

namespace {

// Builds the four-byte length prefix of a frame, highest byte first: header(40) gives 0, 0, 0, 40.
// It takes any length, so a test can announce an oversize body without building one.
Data header(uint32_t length) {
    return {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

// Puts the matching prefix before bytes taken as they are, so a test can also frame a body that is
// no property list.
Data framed(const Data &body) {
    Data out = header(static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Dereferences the result unchecked, so pass only values that a property list can hold.
Data xmlBody(const Value &value) { return *platform::plist::write(value, platform::plist::Format::XML); }

// fds_[0] plays the host and fds_[1] is the end handed to readFrame and writeFrame.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
    // Skips ends that are -1, either never opened or already closed by hostCloses(), so no
    // descriptor is closed twice.
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    // Nothing reads while this writes, so the bytes must fit the socket's buffer. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    void hostWrites(const Data &bytes) {
        ASSERT_EQ(::write(fds_[0], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void hostCloses() {
        ::close(fds_[0]);
        fds_[0] = -1;
    }
    testing_support::DeviceEnvironment env_;
    int fds_[2] = {-1, -1};
};

} // namespace

TEST(FrameDecoderTest, CutsAStreamIntoFramesAndStopsAtTheFirstBadOne) {
    const Value first = Value::dictionary({{"Command", "GetDeviceRegistry"}});
    Data stream = *encodeFrame(first);
    // This frame is put together by hand with an XML body, so the decoder is not checked against
    // encodeFrame's output alone.
    Data second = framed(xmlBody(Value::array({1, "two"})));
    stream.insert(stream.end(), second.begin(), second.end());
    FrameDecoder decoder;
    Value out;
    // Byte by byte: nothing until a frame is whole.
    size_t frames = 0;
    // The inner loop ends on the first state other than Frame. That last call must leave `out`
    // untouched, because the comparison below still expects the second frame's value in it.
    for (uint8_t byte : stream) {
        decoder.feed(&byte, 1);
        while (decoder.next(out) == FrameDecoder::State::Frame)
            ++frames;
    }
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(out, Value::array({1, "two"}));
    EXPECT_EQ(decoder.buffered(), 0u);

    struct Case {
        const char *name;
        Data bytes;
        FrameDecoder::State state;
    };
    // The oversize case has no body at all: the announced length alone must be refused. The short
    // case announces nine bytes and brings one, which is no error but a wait for eight more.
    const Case cases[] = {
        {"over 1 MiB", header(kMaximumFrameBody + 1), FrameDecoder::State::TooLarge},
        {"garbage", framed(Data{'n', 'o', 'p', 'e'}), FrameDecoder::State::Malformed},
        {"short", Data{0, 0, 0, 9, '<'}, FrameDecoder::State::NeedMore},
    };
    for (const Case &c : cases) {
        FrameDecoder d;
        d.feed(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(d.next(out), c.state) << c.name;
        // A good frame after a bad one must not revive the decoder. NeedMore is left out because
        // there the added bytes would count towards the nine announced.
        if (c.state != FrameDecoder::State::NeedMore) {
            Data good = *encodeFrame(first);
            d.feed(good.data(), good.size());
            EXPECT_EQ(d.next(out), c.state) << c.name << ": a lost stream stays lost";
        }
    }
    // The data alone is one byte over the limit, so its encoded body cannot fit either.
    EXPECT_FALSE(encodeFrame(Value(Data(kMaximumFrameBody + 1))).ok());
}

// Both frames arrive in one write. readFrame keeps no buffer between calls, so reading past the
// first frame would lose the start of the second.
TEST_F(SocketPair, ReadsOneFrameAndLeavesTheRestInTheSocket) {
    Data bytes = framed(xmlBody(Value::dictionary({{"Request", "StartService"}})));
    Data next = *encodeFrame(Value::dictionary({{"Command", "Bogus"}}));
    bytes.insert(bytes.end(), next.begin(), next.end());
    hostWrites(bytes);
    Value out;
    ASSERT_EQ(readFrame(fds_[1], out, platform::seconds(1)), kReceiveSucceeded);
    EXPECT_EQ(out["Request"], Value("StartService"));
    ASSERT_EQ(readFrame(fds_[1], out, platform::seconds(1)), kReceiveSucceeded);
    EXPECT_EQ(out["Command"], Value("Bogus"));
    hostCloses();
    EXPECT_EQ(readFrame(fds_[1], out, platform::seconds(1)), kReceiveClosed);
}

TEST_F(SocketPair, DamagedInputGivesItsReceiveResult) {
    struct Case {
        const char *name;
        Data bytes;
        int result;
    };
    // An end of stream counts as closed only before a frame's first byte. After two of four header
    // bytes, or two of forty body bytes, it is malformed.
    const Case cases[] = {
        {"nothing", {}, kReceiveClosed},
        {"truncated header", Data{0, 0}, kReceiveMalformed},
        {"truncated body", Data{0, 0, 0, 40, '<', '?'}, kReceiveMalformed},
        {"garbage body", framed(Data{'x', 'y', 'z'}), kReceiveMalformed},
        {"oversize", header(kMaximumFrameBody + 1), kReceiveTooLarge},
    };
    for (const Case &c : cases) {
        // Each case needs its own pair, since closing the host's end is part of the input.
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        if (!c.bytes.empty()) {
            ASSERT_EQ(::write(pair[0], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        }
        ::close(pair[0]);
        Value out;
        EXPECT_EQ(readFrame(pair[1], out, platform::seconds(1)), c.result) << c.name;
        ::close(pair[1]);
    }
}

TEST_F(SocketPair, ReceiveAndSendTimeOutOnThePlatformClock) {
    std::atomic<int> received{-1};
    std::thread reader([&] {
        Value out;
        received = readFrame(fds_[1], out, platform::seconds(5));
    });
    // The clock may move only once the reader's deadline is registered. If it advanced four
    // seconds earlier, the deadline would fall at nine, the later one-second step would not reach
    // it, and join() would hang.
    ASSERT_TRUE(testing_support::eventually([] { return platform::Clock::pendingDeadlines() > 0; }));
    platform::Clock::advance(platform::seconds(4));
    EXPECT_EQ(received.load(), -1);
    platform::Clock::advance(platform::seconds(1));
    reader.join();
    EXPECT_EQ(received.load(), kReceiveTimedOut);

    // A host that reads nothing: the socket fills and the send ends at its time-out.
    std::atomic<int> sent{-1};
    // The body stays 64 bytes under the limit to leave room for what encoding adds, so the send
    // fails on time and not on size.
    std::thread writer([&] {
        sent = writeFrame(fds_[1], Value(Data(kMaximumFrameBody - 64)), std::chrono::milliseconds(200));
    });
    ASSERT_TRUE(testing_support::eventually([] { return platform::Clock::pendingDeadlines() > 0; }));
    platform::Clock::advance(std::chrono::milliseconds(200));
    writer.join();
    // writeFrame reports errno values, unlike readFrame with its kReceive results.
    EXPECT_EQ(sent.load(), ETIMEDOUT);
}
