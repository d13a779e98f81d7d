// Frame header, body codec and service names.
#include <xpc/frame.h>
#include <xpc/names.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;
using namespace platform::xpc;

namespace {
// Opens a new descriptor at each call; the returned shared pointer owns it, so it stays open as
// long as a message or test holds it.
SharedDescriptor devNull() {
    return std::make_shared<const FileDescriptor>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}
} // namespace

TEST(Frame, HeaderIsLittleEndianAndRoundTrips) {
    // Each byte of the length differs, so its order shows: the low byte 0x04 comes first and 0x01
    // fourth. The flags start at offset 4, the id at 8 and replyTo at 16.
    FrameHeader h{0x01020304u, kFrameWantsReply | kFrameIsReply, 0x1122334455667788ull, 0x99ull};
    auto bytes = encodeHeader(h);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(bytes[4], 0x03);
    EXPECT_EQ(bytes[8], 0x88);
    EXPECT_EQ(bytes[16], 0x99);
    FrameHeader back = decodeHeader(bytes.data());
    EXPECT_EQ(back.bodyLength, h.bodyLength);
    EXPECT_EQ(back.flags, h.flags);
    EXPECT_EQ(back.id, h.id);
    EXPECT_EQ(back.replyTo, h.replyTo);
}

TEST(Frame, BodyKeepsSignedAndUnsignedApartAndCarriesDescriptors) {
    Message m;
    m.setInt64("s", 5).setUInt64("u", 5).setString("t", "x").setFd("fd", devNull());
    auto body = encodeBody(m);
    ASSERT_TRUE(body.ok()) << body.error().description();
    // The body only names its descriptors; the descriptors themselves travel beside it and must be
    // handed to the decoder separately.
    auto back = decodeBody(*body, m.descriptors());
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(back->int64("s"), 5);
    // The same number 5 is stored under both types, so a read through the other type has to come
    // back empty instead of converting.
    EXPECT_FALSE(back->uint64("s"));
    EXPECT_EQ(back->uint64("u"), 5u);
    EXPECT_FALSE(back->int64("u"));
    EXPECT_EQ(*back->string("t"), "x");
    ASSERT_TRUE(back->fd("fd"));
    // Equal numbers show that the descriptor was passed through and not duplicated.
    EXPECT_EQ(back->fd("fd")->get(), m.fd("fd")->get());
    EXPECT_FALSE(back->fd("t"));
}

TEST(Frame, RejectsBodiesThatCannotBeTrusted) {
    Message withFd;
    withFd.setFd("fd", devNull());
    auto body = encodeBody(withFd);
    ASSERT_TRUE(body.ok());
    // The descriptor named in the body did not come with the frame.
    auto missing = decodeBody(*body, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), kXPCErrorMissingDescriptor);

    auto garbage = decodeBody(Data{'n', 'o', 'p', 'e'}, {});
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error().code(), kXPCErrorUndecodable);

    // The innermost dictionary counts as a level too, so wrapping it kMaximumDepth times gives
    // kMaximumDepth + 1 levels, one more than the encoder takes.
    Value deep = Value::dictionary();
    for (size_t i = 0; i < kMaximumDepth; ++i)
        deep = Value::dictionary({{"d", deep}});
    auto tooDeep = encodeBody(Message(deep));
    ASSERT_FALSE(tooDeep.ok());
    EXPECT_EQ(tooDeep.error().code(), kXPCErrorTooDeep);

    Message big;
    big.setData("d", Data(2048, 7));
    // The second argument lowers the size limit to 1024 bytes, which the 2048-byte value alone
    // exceeds.
    auto oversize = encodeBody(big, 1024);
    ASSERT_FALSE(oversize.ok());
    EXPECT_EQ(oversize.error().code(), kXPCErrorOversize);
}

TEST(Names, OnlyNamesThatStayInTheServiceFolder) {
    // The cases at 100 and 101 characters mark the length limit from both sides; the last one
    // holds bytes outside ASCII.
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"com.corvane.Tolvance", true},
        {"a-b_c.9", true},
        {std::string(100, 'a'), true},
        {std::string(101, 'a'), false},
        {"", false},
        {".hidden", false},
        {"..", false},
        {"a/b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isValidServiceName(c.name), c.valid) << c.name;
}
