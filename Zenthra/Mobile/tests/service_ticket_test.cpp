#include "token_test_fixture.h"

#include <ZTMExternalInitialToken.h>
#include <ZTMServiceTicket.h>

#include <ZTFEncryption.h>

#include <zlib.h>

namespace {

namespace codec = testing_signon::codec;
using platform::Value;

class ServiceTicketTest : public ZTMTokenTest {
protected:
    void SetUp() override {
        ZTMTokenTest::SetUp();
        sso_ = std::make_shared<ZTMSSOToken>();
        sso_->setPrincipal(ZTFPrincipal::principalWithUserName(kUser, kRealm));
        sso_->setSessionToken("session-0001");
    }
    // Every ticket shares sso_ but has its own initial token. The key version and the public key
    // must both be set before tokenString() is called; the "0" given here comes back as "t" in the
    // envelope and in the opened token.
    std::shared_ptr<ZTMServiceTicket> makeTicket() {
        auto ticket = ZTMServiceTicket::serviceTicketWithRequest<ZTMExternalInitialToken>(request(), sso_);
        ticket->initialToken()->setDsKeyVersion("0");
        ticket->setPublicKey(serviceKey());
        return ticket;
    }
    // The XML text inside a ticket, inflated by hand.
    static std::string inflate(const std::string &ticket) {
        // Skips the six characters of "ZTMTKN"; the rest is Base64.
        auto compressed = ZTFDecodeBase64(std::string_view(ticket).substr(6));
        EXPECT_TRUE(compressed);
        std::string out(64 * 1024, '\0');
        uLongf length = out.size();
        // The length goes in as the capacity and comes back as the real size. Text longer than the
        // 64 KiB buffer would fail this check.
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.data()), &length, compressed->data(),
                             compressed->size()),
                  Z_OK);
        out.resize(length);
        return out;
    }

    std::shared_ptr<ZTMSSOToken> sso_;
};

TEST_F(ServiceTicketTest, TicketIsPrefixedCompressedStrippedEnvelope) {
    auto text = makeTicket()->tokenString();
    ASSERT_TRUE(text);
    ASSERT_EQ(text->rfind("ZTMTKN", 0), 0u);
    auto xml = inflate(*text);
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    EXPECT_EQ(xml.find('\t'), std::string::npos);
    EXPECT_NE(xml.find("<data>"), std::string::npos);

    auto envelope = codec::decodeTicket(*text);
    ASSERT_TRUE(envelope) << envelope.error().description();
    std::vector<std::string> keys;
    for (const auto &[key, value] : *envelope->asDictionary())
        keys.push_back(key);
    // Comparing the whole list also rejects extra keys. It depends on the dictionary giving its
    // keys in sorted order.
    EXPECT_EQ(keys, (std::vector<std::string>{"ek", "enc", "ex", "t"}));
    EXPECT_EQ((*envelope)["ex"], Value("external"));
    EXPECT_EQ((*envelope)["t"], Value("0"));
}

TEST_F(ServiceTicketTest, ServiceOpensTheTicketsTokenInTheNewFormat) {
    factory_->oldFormat = true; // the authentication's format does not carry over
    auto envelope = codec::decodeTicket(*makeTicket()->tokenString());
    ASSERT_TRUE(envelope);
    auto opened = codec::openEnvelope(*envelope);
    ASSERT_TRUE(opened) << opened.error().description();
    const Value &p = opened->token;
    EXPECT_EQ(p["a"], Value("2.0"));
    EXPECT_EQ(p["b"], Value(kUser));
    EXPECT_EQ(p["c"], Value(kRealm));
    EXPECT_EQ(p["q"], Value("session-0001"));
    EXPECT_EQ(p["m"].asInt64(), testing_signon::demoApplication().appID);
    EXPECT_EQ(p["n"], Value(testing_signon::demoApplication().appIDKey));
    EXPECT_EQ(p["t"], Value("0"));
    EXPECT_EQ(p["s"].asInt64(), 0);
    EXPECT_EQ(p["e"].asUInt64().value() - p["d"].asUInt64().value(), 300000u);
    for (const char *absent : {"o", "sh", "r"})
        EXPECT_FALSE(p.contains(absent)) << absent;
    // "session-0001" is 12 characters long; the log gets that size and not the text.
    EXPECT_EQ(countMessages("SIZE TEST: Session token size 12"), 1u);
}

TEST_F(ServiceTicketTest, StandinValidationOpensTheTicket) {
    auto standin = testing_signon::Standin::start();
    auto check = standin->verifyTicket(*makeTicket()->tokenString(), testing_signon::demoApplication().appID,
                                       testing_signon::demoApplication().appIDKey, kUser);
    // The ticket opens and its application and user match; only the session was never issued here.
    EXPECT_EQ(check.code, testing_signon::kUnknownSession) << check.message;
    ASSERT_TRUE(check.token);
    EXPECT_EQ((*check.token)["q"], Value("session-0001"));
    // The right prefix alone is not enough: a body that is no ticket is reported as malformed.
    EXPECT_EQ(standin->verifyTicket("ZTMTKNbm90IGEgdGlja2V0").code, testing_signon::kMalformedTicket);
}

TEST_F(ServiceTicketTest, TwoTicketsOfOneTokenDiffer) {
    auto ticket = makeTicket();
    auto first = ticket->tokenString();
    // Called on the same object, so tokenString() has to build a new ticket each time and not
    // return a kept one.
    auto second = ticket->tokenString();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

TEST_F(ServiceTicketTest, NoPublicKeyGivesNoTicketAndCompressesNothing) {
    auto ticket = makeTicket();
    ticket->setPublicKey(nullptr);
    EXPECT_EQ(ticket->tokenString(), std::nullopt);
    // The size is logged for a finished ticket, so no message means that the work stopped before
    // that point.
    EXPECT_EQ(countMessages("SIZE TEST: Service ticket size"), 0u);
    EXPECT_EQ(ZTMServiceTicket(nullptr).tokenString(), std::nullopt);
}

TEST_F(ServiceTicketTest, OnlySizesOfTheTicketReachTheLog) {
    auto text = *makeTicket()->tokenString();
    // Starts after the prefix, which every ticket shares, so a match could only come from this
    // ticket's own content.
    EXPECT_FALSE(capture().contains(text.substr(6, 24)));
    EXPECT_FALSE(capture().contains("session-0001"));
    EXPECT_EQ(countMessages("SIZE TEST: Service ticket size is " + std::to_string(text.size())), 1u);
}

} // namespace
