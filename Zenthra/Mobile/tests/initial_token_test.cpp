/*
 * Checks the initial token from creation to the opened envelope. A token is built from a request
 * and a password, then its parameters are read directly or out of an envelope opened with the
 * service's side of the encryption, and compared with the fixture's user, device and application
 * facts. The clock, the network interfaces, the carrier and the random source can be replaced, so
 * a test changes one of them before the step that reads it. Key version and password hash are set
 * after creation, and an envelope has no content without the version.
 */
#include "token_test_fixture.h"

#include <ZTFEncryption.h>
#include <ZTMExternalInitialToken.h>

#include <foundation/text.h>

namespace {

namespace codec = testing_signon::codec;
using platform::Value;

class InitialTokenTest : public ZTMTokenTest {
protected:
    // Gives null when creation fails, so callers that need a token assert it. The version "0"
    // comes back as "t" in the envelope. The hash is made here at once, which is too early for a
    // test that wants the old format.
    std::shared_ptr<ZTMExternalInitialToken> makeToken(std::optional<std::string> user = kUser) {
        auto token = ZTMExternalInitialToken::initialTokenWithRequest(request(std::move(user)), kPassword);
        if (token) {
            token->setDsKeyVersion("0");
            token->createEncryptionHashWithKeycode(kPassword);
        }
        return token;
    }
    // The envelope as the service opens it.
    static codec::OpenedEnvelope open(const Value::Dictionary &envelope) {
        // A failed opening marks the test as failed but does not stop it: the caller goes on with
        // an empty OpenedEnvelope.
        auto opened = codec::openEnvelope(Value(envelope));
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().description());
        return opened ? *opened : codec::OpenedEnvelope{};
    }
};

TEST_F(InitialTokenTest, ParametersOfAnExternalTokenAsTheServiceReadsThem) {
    factory_->systemInfo(); // the token reads the registered factory's device facts
    auto token = makeToken();
    ASSERT_TRUE(token);
    auto envelope = token->tokenEnvelopeWithPublicKey(serviceKey());
    ASSERT_TRUE(envelope);
    // These two entries are readable without decrypting anything; the key version is repeated
    // inside the encrypted part as p["t"].
    EXPECT_EQ(entry(*envelope, "ex"), Value("external"));
    EXPECT_EQ(entry(*envelope, "t"), Value("0"));

    auto opened = open(*envelope);
    // Refers into opened, which has to live until the last check.
    const Value &p = opened.token;
    EXPECT_EQ(p["a"], Value("2.0"));
    EXPECT_EQ(p["b"], Value(kUser));
    EXPECT_EQ(p["c"], Value(kRealm));
    EXPECT_EQ(p["f"], Value("192.168.1.20"));
    EXPECT_EQ(p["g"], Value("001b63aa0ffe"));
    EXPECT_EQ(p["h"], Value(kDeviceID));
    EXPECT_EQ(p["i"], Value("false"));
    EXPECT_EQ(p["j"], Value("Phone"));
    EXPECT_EQ(p["k"], Value("9.3"));
    EXPECT_EQ(p["l"], Value("2.5.1"));
    EXPECT_EQ(p["m"].asInt64(), testing_signon::demoApplication().appID);
    EXPECT_EQ(p["n"], Value(testing_signon::demoApplication().appIDKey));
    EXPECT_EQ(p["t"], Value("0"));
    EXPECT_EQ(p["lc"], Value("de"));
    EXPECT_EQ(p["lr"], Value("CH"));
    EXPECT_EQ(p["tz"], Value("Europe/Zurich"));
    EXPECT_EQ(p["s"].asInt64(), 0);
    // The hash depends on the format version, so it is computed for the same "2.0" that "a"
    // announces.
    EXPECT_EQ(p["sh"], Value(codec::passwordHash(kPassword, "2.0")));
    // "r" belongs to the old format, and no carrier was set for "ca". Such keys are left out, not
    // written with an empty value.
    EXPECT_FALSE(p.contains("r"));
    EXPECT_FALSE(p.contains("q"));
    EXPECT_FALSE(p.contains("ca"));
    // The nonce is 16 secure random bytes as 32 lower-case hex digits, and differs per token.
    const std::string nonce = p["o"].textOr();
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce, platform::lowercased(nonce));
    EXPECT_NE(makeToken()->nonce(), token->nonce());
}

TEST_F(InitialTokenTest, DatesAreWholeMillisecondsEachTruncated) {
    // The fraction is 123.4567 ms and is cut to 123. The default expiry lies 300 seconds later:
    // 1767225600123 + 300000 = 1767225900123.
    platform::Clock::setDate(platform::Date::fromUnixSeconds(1767225600.1234567));
    auto token = makeToken();
    auto p = token->parametersDictionary();
    EXPECT_EQ(entry(p, "d").asUInt64(), 1767225600123u);
    EXPECT_EQ(entry(p, "e").asUInt64(), 1767225900123u);
    // Here 999.9 ms must become 999; rounding would carry into the next second and give
    // 1767229201000. The dictionary is read again because the one in p still holds the old expiry.
    token->setExpirationDate(platform::Date::fromUnixSeconds(1767229200.9999));
    EXPECT_EQ(entry(token->parametersDictionary(), "e").asUInt64(), 1767229200999u);
}

TEST_F(InitialTokenTest, OldFormatCarriesTheEncryptedProofInsteadOfTheHash) {
    // Built without makeToken, because the format has to be switched before the hash step runs.
    auto token = ZTMExternalInitialToken::initialTokenWithRequest(request(), kPassword);
    token->setShouldUseOldEncryptionFormat(true);
    token->createEncryptionHashWithKeycode(kPassword);
    auto p = token->parametersDictionary();
    EXPECT_EQ(entry(p, "a"), Value("1.0"));
    EXPECT_FALSE(p.contains("sh"));
    // Stops the test here if the proof is no data, since the next step dereferences it.
    ASSERT_TRUE(entry(p, "r").isData());
    // The proof opens under MD5(password) to the user, device, nonce and creation time.
    auto plain = codec::aesECBDecrypt(*entry(p, "r").asData(), codec::md5(kPassword));
    ASSERT_TRUE(plain);
    auto proof = platform::plist::readValue(*plain);
    ASSERT_TRUE(proof);
    EXPECT_EQ((*proof)["b"], Value(kUser));
    EXPECT_EQ((*proof)["h"], Value(kDeviceID));
    EXPECT_EQ((*proof)["o"], Value(*token->nonce()));
    EXPECT_EQ((*proof)["d"].asUInt64(), entry(p, "d").asUInt64());
}

TEST_F(InitialTokenTest, NonASCIIPasswordIsHashedOverAllItsUTF8Bytes) {
    // Eleven characters but 17 bytes in UTF-8, with composed umlauts: a hash that took the
    // character count as its length would miss the last six bytes, the two ideographs.
    const std::string password = "Pässwörd-東京";
    auto token = ZTMExternalInitialToken::initialTokenWithRequest(request(), password);
    token->createEncryptionHashWithKeycode(password);
    EXPECT_EQ(token->encryptionHash(), codec::sha256Hex(password));
    EXPECT_EQ(token->encryptionHash()->size(), 64u);
}

TEST_F(InitialTokenTest, SourceHasNoLineFeedOrTabEvenWhenAValueHadOne) {
    setCarrier("Tel\tNet\nWest");
    auto token = makeToken();
    auto source = token->tokenSourceString();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->find('\n'), std::string::npos);
    EXPECT_EQ(source->find('\t'), std::string::npos);
    // The characters are dropped, not replaced by spaces, and what remains must still parse as a
    // property list.
    auto parsed = platform::plist::readValue(platform::Data(source->begin(), source->end()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["ca"], Value("TelNetWest"));
    EXPECT_TRUE(capture().contains("SIZE TEST: Stripped token source string size is"));
}

TEST_F(InitialTokenTest, MissingDeviceFactsLeaveTheirKeysOut) {
    // Without an interface list the address falls back to loopback, while "g" has no fallback and
    // disappears.
    platform::net::network_testing::setInterfaces(std::nullopt);
    auto p = makeToken()->parametersDictionary();
    EXPECT_FALSE(p.contains("g"));
    EXPECT_FALSE(p.contains("ca"));
    EXPECT_EQ(entry(p, "f"), Value("127.0.0.1"));
}

TEST_F(InitialTokenTest, EmptyUserGivesOnlyTheFlavourKeyAndStillAnEnvelope) {
    // An empty user is no creation error; it only reduces the parameters to "s".
    auto token = makeToken("");
    ASSERT_TRUE(token);
    auto p = token->parametersDictionary();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(entry(p, "s").asInt64(), 0);
    auto envelope = token->tokenEnvelopeWithPublicKey(serviceKey());
    ASSERT_TRUE(envelope);
    EXPECT_EQ(open(*envelope).token.size(), 1u);
}

TEST_F(InitialTokenTest, EveryEnvelopeHasItsOwnRandomKey) {
    auto token = makeToken();
    auto first = token->tokenEnvelopeWithPublicKey(serviceKey());
    auto second = token->tokenEnvelopeWithPublicKey(serviceKey());
    ASSERT_TRUE(first && second);
    EXPECT_NE(entry(*first, "enc"), entry(*second, "enc"));
    EXPECT_NE(entry(*first, "ek"), entry(*second, "ek"));
    EXPECT_EQ(entry(*first, "t"), entry(*second, "t"));
    EXPECT_EQ(entry(*first, "ex"), entry(*second, "ex"));
    // Nonce and dates belong to the token, so both envelopes decrypt to the same source although
    // their encrypted parts differ.
    EXPECT_EQ(open(*first).source, open(*second).source);
}

TEST_F(InitialTokenTest, EnvelopeFailuresAndTheLogOfASuccess) {
    auto token = makeToken();
    EXPECT_FALSE(token->tokenEnvelopeWithPublicKey(nullptr));
    EXPECT_EQ(countMessages("Invalid parameters"), 2u); // the cryptograph's and the envelope's

    // A missing key version gives an envelope that is present but empty, unlike the null key
    // above, which gives none. Callers have to tell the two apart.
    token->setDsKeyVersion(std::nullopt);
    auto empty = token->tokenEnvelopeWithPublicKey(serviceKey());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    token->setDsKeyVersion("0");
    // Drops what creation and the failed calls logged, so the checks below see this one call only.
    capture().clear();
    auto envelope = token->tokenEnvelopeWithPublicKey(serviceKey());
    ASSERT_TRUE(envelope);
    // Only sizes reach the log: no Base64 or hex of the encrypted parts, no proof, no source.
    const platform::Data ek = *entry(*envelope, "ek").asData();
    const platform::Data enc = *entry(*envelope, "enc").asData();
    EXPECT_TRUE(capture().contains("Created token envelope: {ek = <256 bytes>; enc = <" +
                                   std::to_string(enc.size()) + " bytes>; ex = external; t = 0}"));
    // Looks for the first 24 characters, so a shortened dump is found too; a 32-digit nonce is
    // searched by its first 24 digits, and a value below 24 characters is searched whole.
    for (const auto &secret :
         {*ZTFEncodeBase64(ZTFBytes(ek)), codec::lowerHex(ek), *ZTFEncodeBase16(ZTFBytes(enc)),
          *token->encryptionHash(), std::string(kPassword), *token->nonce()})
        EXPECT_FALSE(capture().contains(secret.substr(0, 24))) << secret;
}

TEST_F(InitialTokenTest, FailedRandomDrawGivesNoTokenAndNoEnvelope) {
    // Made while random draws still work. Otherwise the last check would have no token and could
    // not reach the draw for the envelope's own key.
    auto token = makeToken();
    factory_->cryptographOverride = std::make_shared<ZTMFailingRandomCryptograph>();
    EXPECT_EQ(ZTMExternalInitialToken::initialTokenWithRequest(request(), kPassword), nullptr);
    EXPECT_FALSE(token->tokenEnvelopeWithPublicKey(serviceKey()));
}

TEST_F(InitialTokenTest, PlainInitHasOnlyVersionAndDate) {
    ZTMInitialToken token;
    EXPECT_EQ(token.dsKeyVersion(), "1.0");
    // Exact equality needs a clock that stands still between the two readings.
    EXPECT_EQ(token.creationDate(), platform::Clock::now());
    EXPECT_EQ(token.nonce(), std::nullopt);
    EXPECT_EQ(token.identifier(), std::nullopt);
    EXPECT_EQ(token.expirationDate(), platform::Clock::now().addingSeconds(300));
    // The token string is Base64: its four characters stand for the three bytes 0, 1 and 2.
    token.setTokenString("AAEC");
    EXPECT_EQ(token.tokenData(), (platform::Data{0, 1, 2}));
    EXPECT_EQ(token.tokenString(), "AAEC");
}

} // namespace
