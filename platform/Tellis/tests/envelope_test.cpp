// What a payload carries and is checked for: the name an incoming file gets, send options of the
// wrong kind, envelopes past their limits; and the messages of the service's own protocol.
#include <TellisDaemon/envelope.h>

#include <Tellis/constants.h>
#include <Tellis/message.h>

#include <foundation/preferences.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

using namespace platform;
using namespace tellis;
using namespace tellis::link;

// Checks how a payload's parts are validated, calling the parsing functions directly with no link
// or daemon. Incoming file names are reduced to a single path component, send options are
// type-checked, and a header is written with headerBody and read back with parseHeader. The header
// test starts from one that is accepted and alters its fields in turn, so its steps depend on
// their order. The last test reads the service settings before and after writing the preferences
// behind them, then builds a protocol message from them.
TEST(Envelope, AnIncomingFileIsNamedByOneSafeComponent) {
    // Empty, "." and ".." become "resource", while a slash or NUL inside a name is replaced by an
    // underscore. The NUL case passes its length, 3, because a plain literal would end at the NUL
    // and give just "x". A name of 300 characters is cut to 255.
    const std::pair<std::string, std::string> cases[] = {
        {"log.txt", "log.txt"},
        {"", "resource"},
        {".", "resource"},
        {"..", "resource"},
        {"a/b", "a_b"},
        {std::string("x\0y", 3), "x_y"},
        {"/", "_"},
        {std::string(300, 'n'), std::string(255, 'n')},
    };
    for (const auto &[given, named] : cases)
        EXPECT_EQ(incomingResourceName(given), named) << given;
}

TEST(Envelope, OptionsOfTheWrongKindAndEnvelopesPastTheirLimitsAreRefused) {
    EXPECT_FALSE(parseSendOptions(Value::dictionary({{TellisSendMessageOptionTimeoutKey, -1}})).ok());
    EXPECT_FALSE(parseSendOptions(Value::dictionary({{TellisSendMessageOptionTimeoutKey, "soon"}})).ok());
    EXPECT_FALSE(
        parseSendOptions(Value::dictionary({{TellisSendMessageOptionLocalDeliveryKey, "yes"}})).ok());
    EXPECT_FALSE(
        parseSendOptions(Value::dictionary({{TellisSendMessageOptionPeerResponseIdentifierKey, "x"}})).ok());
    // Numbers are read leniently where text is not: the integer 30 becomes the double 30.0, and 1
    // counts as true for a flag.
    auto options = parseSendOptions(Value::dictionary(
        {{TellisSendMessageOptionTimeoutKey, 30}, {TellisSendMessageOptionFireAndForgetKey, 1}}));
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->timeout, 30.0);
    EXPECT_TRUE(options->fireAndForget);

    PayloadHeader header;
    header.guid = "6F1D2C3B-4A59-4E6F-8A7B-1C2D3E4F5A6B";
    header.service = "com.corvane.test";
    header.kind = PayloadKind::Resource;
    header.size = 1000;
    header.metadata = Value::dictionary();
    // A size equal to the limit still passes: 1000 against 1000 is accepted, and the next line
    // refuses the same header against 999.
    EXPECT_TRUE(parseHeader(headerBody(header), 1000).ok());
    EXPECT_FALSE(parseHeader(headerBody(header), 999).ok()); // over the resource limit
    header.kind = PayloadKind::Message;
    // A message has a limit of its own, so one byte over it is refused although the resource limit
    // passed below is raised to 1u << 31.
    header.size = kTellisMaxMessageBytes + 1;
    EXPECT_FALSE(parseHeader(headerBody(header), 1u << 31).ok());
    header.size = 3;
    header.bytes = Data{1, 2}; // inline bytes that do not match the size
    EXPECT_FALSE(parseHeader(headerBody(header), 1000).ok());
    header.bytes.reset();
    header.service = "../etc";
    EXPECT_FALSE(parseHeader(headerBody(header), 1000).ok());
    header.service = "com.corvane.test";
    header.guid = "6f1d2c3b-4a59-4e6f-8a7b-1c2d3e4f5a6b"; // not as the sender writes them
    EXPECT_FALSE(parseHeader(headerBody(header), 1000).ok());
}

TEST(ServiceSettings, TheTopicAndVersionComeFromTheDaemonsDomainWithTheirDefaults) {
    testing_support::DeviceEnvironment env;
    EXPECT_EQ(TellisServiceSettings::sharedInstance().lastTopic(), "com.corvane.private.tellis");
    EXPECT_EQ(TellisServiceSettings::sharedInstance().protocolVersion(), 1);
    ASSERT_TRUE(
        preferences::setValue("LastTopic", Value("com.corvane.private.other"), kTellisDaemonDomain).ok());
    ASSERT_TRUE(preferences::setValue("ProtocolVersion", Value(3), kTellisDaemonDomain).ok());
    // The same shared instance was already read above, so the new values show up only if the
    // settings are not kept from the first read.
    EXPECT_EQ(TellisServiceSettings::sharedInstance().lastTopic(), "com.corvane.private.other");
    EXPECT_EQ(TellisServiceSettings::sharedInstance().protocolVersion(), 3);

    TellisMessage message;
    message.setTopic(TellisServiceSettings::sharedInstance().lastTopic());
    message.setWantsResponse(true);
    auto copy = message.copy();
    EXPECT_EQ(copy->topic(), "com.corvane.private.other");
    EXPECT_TRUE(copy->wantsResponse());
    // No body was given to the message, so this is what messageBody answers by default, and the
    // copy has it too.
    EXPECT_EQ(copy->messageBody(), Value::dictionary({{"c", 0}}));
}
