/*
 * Plays the service's part in making a ticket-granting token and checks what the client's factory
 * makes of it. SetUp prepares an initial token; tgt() gives the content, encrypt() seals it under
 * a key derived from that initial token's parameters and the password, and create() hands the
 * bytes and their checksum to the factory. A refusal shows as a null token plus a log entry, so
 * the tests count entries and clear the capture where earlier ones would disturb the count. The
 * checks run in a fixed order, checksum first, and several tests depend on that order.
 */
#include "token_test_fixture.h"

#include <ZTFEncryption.h>
#include <ZTMExternalInitialToken.h>
#include <ZTMSSOToken.h>

namespace {

namespace codec = testing_signon::codec;
using platform::Value;

// One authentication's initial token, and the ticket-granting token the service answers for it.
class SSOTokenTest : public ZTMTokenTest {
protected:
    void SetUp() override {
        ZTMTokenTest::SetUp();
        initial_ = ZTMExternalInitialToken::initialTokenWithRequest(request(), kPassword);
        ASSERT_TRUE(initial_);
        // The hash is bound to the password, so a test that uses another password has to create it
        // again.
        initial_->createEncryptionHashWithKeycode(kPassword);
    }

    // The factory and the initial token must agree on the format, because it enters the key:
    // switching only one would leave the two sides with different keys.
    void useOldFormat() {
        factory_->oldFormat = true;
        initial_->setShouldUseOldEncryptionFormat(true);
    }
    // The TGT dictionary the service would send: the account, an hour of validity, a session.
    Value::Dictionary tgt() const {
        auto expires = platform::Clock::now().addingSeconds(3600);
        // "b" is the user, "c" the realm, "e" the expiry in milliseconds since 1970 and "q" the
        // session token. Refusal tests take this valid dictionary and spoil one entry.
        return {{"b", Value(kUser)},
                {"c", Value(kRealm)},
                {"e", Value(static_cast<int64_t>(expires.unixSeconds() * 1000))},
                {"q", Value("session-0001")}};
    }
    // "pt" as the service makes it from what it received and the password it knows.
    platform::Data encrypt(const Value &content, std::string_view password = kPassword) const {
        // The key comes from the codec and not from the client's code, so a mistake in the
        // client's derivation can't cancel itself out.
        auto key = codec::tgtKeyFor(Value(initial_->parametersDictionary()), password);
        EXPECT_TRUE(key);
        // If no key could be derived, the failure is already recorded; the 16-byte fallback only
        // lets the helper finish without reading an empty optional.
        auto pt = codec::encryptTGT(content, key.value_or(platform::Data(16)));
        EXPECT_TRUE(pt);
        return pt ? *pt : platform::Data{};
    }
    static std::string checksum(const platform::Data &pt) {
        return codec::sha256Hex(std::string_view(reinterpret_cast<const char *>(pt.data()), pt.size()));
    }
    std::shared_ptr<ZTMSSOToken> create(const platform::Data &pt, std::string_view password = kPassword) {
        return factory_->createSSOTokenWithTGT(pt, checksum(pt), password, initial_);
    }

    std::shared_ptr<ZTMExternalInitialToken> initial_;
};

TEST_F(SSOTokenTest, AcceptedTokenCarriesPrincipalSessionAndExpiry) {
    // The new format has to come first, since nothing in the loop switches the old one off again.
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "old format" : "new format");
        if (old)
            useOldFormat();
        auto content = tgt();
        auto pt = encrypt(Value(content));
        auto token = create(pt);
        ASSERT_TRUE(token);
        EXPECT_EQ(token->principal()->userName(), kUser);
        EXPECT_EQ(token->principal()->realm(), kRealm);
        EXPECT_EQ(token->sessionToken(), "session-0001");
        EXPECT_EQ(token->tokenData(), pt);
        // The dictionary holds neither a nonce nor a creation date, so both must have been taken
        // over from the initial token.
        EXPECT_EQ(token->nonce(), initial_->nonce());
        EXPECT_EQ(token->creationDate(), initial_->creationDate());
        EXPECT_EQ(ZTMToken::millisecondsSince1970(*token->expirationDate()),
                  static_cast<uint64_t>(*entry(content, "e").asInt64()));
    }
}

TEST_F(SSOTokenTest, NonASCIIPasswordOpensTheTokenTheServiceMade) {
    // The umlauts and Chinese characters take several bytes each in UTF-8, so the token opens only
    // if both sides hash the same bytes.
    const std::string password = "Grüße-密码";
    initial_->createEncryptionHashWithKeycode(password);
    EXPECT_TRUE(create(encrypt(Value(tgt()), password), password));
}

TEST_F(SSOTokenTest, EveryRefusalIsNullWithItsOwnEntry) {
    struct Case {
        const char *name;
        // Takes a valid dictionary and returns it with one entry changed or removed, so each
        // refusal has a single cause.
        std::function<Value::Dictionary(Value::Dictionary)> shape;
        const char *entry;
    };
    const Case cases[] = {
        {"other user",
         [](auto d) {
             d["b"] = "someone";
             return d;
         },
         "Principals do not natch"},
        {"other realm",
         [](auto d) {
             d["c"] = "OTHER";
             return d;
         },
         "Principals do not natch"},
        {"no session",
         [](auto d) {
             d.erase("q");
             return d;
         },
         "Session token is missing"},
        {"empty session",
         [](auto d) {
             d["q"] = "";
             return d;
         },
         "Session token is missing"},
        {"no user",
         [](auto d) {
             d.erase("b");
             return d;
         },
         "User name is missing"},
        {"no realm",
         [](auto d) {
             d.erase("c");
             return d;
         },
         "Realm is missing"},
        {"no expiry",
         [](auto d) {
             // A token without an expiry counts as expired, not as one that lasts for ever.
             d.erase("e");
             return d;
         },
         "TGT is expired"},
        {"past expiry",
         [](auto d) {
             // One millisecond before the present on the platform clock, the smallest step into
             // the past that "e" can express.
             d["e"] = static_cast<int64_t>(platform::Clock::now().unixSeconds() * 1000) - 1;
             return d;
         },
         "TGT is expired"},
    };
    for (const auto &c : cases) {
        // Several cases expect the same entry, so the count of exactly one holds only if the log
        // starts empty.
        capture().clear();
        EXPECT_EQ(create(encrypt(Value(c.shape(tgt())))), nullptr) << c.name;
        EXPECT_EQ(countMessages(c.entry), 1u) << c.name;
    }
}

TEST_F(SSOTokenTest, ExpiryIsJudgedByThePlatformClock) {
    auto pt = encrypt(Value(tgt()));
    EXPECT_TRUE(create(pt));
    // The very same bytes were accepted a moment ago. The token was given 3600 seconds, so when
    // they have run out the factory must refuse it, with no grace period.
    platform::Clock::advance(std::chrono::seconds(3600));
    EXPECT_EQ(create(pt), nullptr);
    EXPECT_EQ(countMessages("TGT is expired"), 1u);
}

TEST_F(SSOTokenTest, ChecksumIsCheckedExactlyAndBeforeTheTokenIsLookedAt) {
    auto pt = encrypt(Value(tgt()));
    // Upper-case digits name the same digest, but the comparison is by exact text, so this must be
    // refused just like a missing checksum.
    std::string upper = checksum(pt);
    for (auto &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(factory_->createSSOTokenWithTGT(pt, upper, kPassword, initial_), nullptr);
    EXPECT_EQ(factory_->createSSOTokenWithTGT(pt, std::nullopt, kPassword, initial_), nullptr);
    // The capture isn't cleared in this test, so the counts add up: two here, three after the next
    // mismatch.
    EXPECT_EQ(countMessages("TGT checksum does not match"), 2u);

    // No "pt": the checksum of nothing must still match before the missing token is noticed.
    EXPECT_EQ(factory_->createSSOTokenWithTGT(std::nullopt, "00", kPassword, initial_), nullptr);
    EXPECT_EQ(countMessages("TGT checksum does not match"), 3u);
    EXPECT_EQ(factory_->createSSOTokenWithTGT(std::nullopt, codec::sha256Hex(""), kPassword, initial_),
              nullptr);
    EXPECT_EQ(countMessages("TGT is not supplied"), 1u);

    // Token, checksum and password are all good here, which leaves the null initial token as the
    // only reason to refuse.
    EXPECT_EQ(factory_->createSSOTokenWithTGT(pt, checksum(pt), kPassword, nullptr), nullptr);
    EXPECT_EQ(countMessages("Invalid initial token"), 1u);
}

TEST_F(SSOTokenTest, EmptyInputsAreRefusedBeforeAnyDecryption) {
    // The token itself is sealed with the right password; only the client's key code is empty. No
    // decryption failure may be logged, which shows that the client stopped before trying.
    EXPECT_EQ(create(encrypt(Value(tgt())), ""), nullptr);
    EXPECT_EQ(countMessages("Key code is empty"), 1u);
    EXPECT_EQ(countMessages("Failed to create token"), 1u);
    EXPECT_EQ(countMessages("Failed to decrypt TGT"), 0u);

    capture().clear();
    // All three empty inputs are reported by one call, so the checks don't stop at the first
    // fault.
    EXPECT_EQ(ZTMSSOToken::tokenWithCreationDate(platform::Clock::now(), "", platform::Data{}, "", false),
              nullptr);
    EXPECT_EQ(countMessages("Nonce value is empty"), 1u);
    EXPECT_EQ(countMessages("Data is empty"), 1u);
    EXPECT_EQ(countMessages("Key code is empty"), 1u);
}

TEST_F(SSOTokenTest, UndecryptableOrUnreadableTokensAreRefusedWithoutTheirBytesInTheLog) {
    // Under a key the client can't derive (the wrong password): the padding check fails.
    auto wrong = encrypt(Value(tgt()), "another-password");
    EXPECT_EQ(create(wrong), nullptr);
    // The log may give the size of the token but not its content. The next two checks look for its
    // first eight bytes, 16 hex digits, in the codec's and the library's hex form.
    EXPECT_EQ(countMessages("Failed to decrypt TGT: <" + std::to_string(wrong.size()) + " bytes>"), 1u);
    EXPECT_FALSE(capture().contains(codec::lowerHex(wrong).substr(0, 16)));
    EXPECT_FALSE(capture().contains(ZTFEncodeBase16(ZTFBytes(wrong))->substr(0, 16)));

    capture().clear();
    auto key = codec::tgtKeyFor(Value(initial_->parametersDictionary()), kPassword);
    std::string garbage = "not a property list";
    // The key is right this time, so decryption succeeds and reading the content fails. encrypt()
    // can't be used, since it would turn the text into a proper property list.
    auto unreadable = codec::aesECBEncrypt(platform::Data(garbage.begin(), garbage.end()), *key);
    EXPECT_EQ(create(*unreadable), nullptr);
    EXPECT_EQ(countMessages("TGT format is not supported. "), 1u);

    capture().clear();
    // A readable property list with an array at its root, so that only the check for a dictionary
    // can refuse it.
    EXPECT_EQ(create(encrypt(Value::array({Value("b"), Value("c")}))), nullptr);
    EXPECT_EQ(countMessages("TGT format is not supported. root is not a dictionary"), 1u);
}

TEST_F(SSOTokenTest, KeyDependsOnEveryInputAndOnNothingElse) {
    auto token = std::make_shared<ZTMSSOToken>();
    token->setCreationDate(platform::Date::fromUnixMilliseconds(1767225600123));
    token->setNonce("0123456789abcdef0123456789abcdef");
    auto base = token->encryptionKeyWithKeyCode(kPassword, false);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->size(), 16u);
    // A second call gives the same bytes, so nothing random enters the key.
    EXPECT_EQ(token->encryptionKeyWithKeyCode(kPassword, false), base);
    // The service derives the same 16 bytes from the same facts.
    EXPECT_EQ(*base, codec::tgtKey(codec::passwordHash(kPassword, "2.0"), kDeviceID, 1767225600123u,
                                   "0123456789abcdef0123456789abcdef", "2.0"));

    EXPECT_NE(token->encryptionKeyWithKeyCode("other", false), base);
    EXPECT_NE(token->encryptionKeyWithKeyCode(kPassword, true), base);
    // From here one input changes at a time and is put back before the next, so each difference
    // has one cause. Here it is only the last digit of the nonce.
    token->setNonce("0123456789abcdef0123456789abcdee");
    EXPECT_NE(token->encryptionKeyWithKeyCode(kPassword, false), base);
    token->setNonce("0123456789abcdef0123456789abcdef");
    token->setCreationDate(platform::Date::fromUnixMilliseconds(1767225600124));
    EXPECT_NE(token->encryptionKeyWithKeyCode(kPassword, false), base);
    // A fraction below the millisecond changes nothing.
    token->setCreationDate(platform::Date::fromUnixSeconds(1767225600.1234));
    // 1767225600.1234 seconds are 1767225600123.4 milliseconds; the .4 is dropped, which gives the
    // date of the base key again.
    EXPECT_EQ(token->encryptionKeyWithKeyCode(kPassword, false), base);
    // The identifier read earlier is dropped first, so that the next key is made with the one
    // written below.
    ZTMSystemInfo::resetUniqueDeviceIdentifierForTesting();
    setDeviceProperties("<key>UniqueDeviceID</key><string>device-0002</string>");
    EXPECT_NE(token->encryptionKeyWithKeyCode(kPassword, false), base);

    token->setNonce(std::nullopt);
    // A missing nonce must give no key at all, not one made from the remaining inputs.
    EXPECT_EQ(token->encryptionKeyWithKeyCode(kPassword, false), std::nullopt);
    EXPECT_EQ(countMessages("Invalid parameters"), 1u);
}

} // namespace
