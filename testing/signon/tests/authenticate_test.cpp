// The authenticate endpoint against tokens built the way the sign-on library builds them.
#include "signon_client.h"

#include <testing/device_environment.h>

namespace {

using namespace signon_test;
using testing_signon::Standin;

class SignonAuthenticate : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env;
    std::unique_ptr<Standin> standin = Standin::start();
};

TEST_F(SignonAuthenticate, AnswersATicketGrantingTokenTheClientOpens) {
    Value token = initialToken();
    Answer a = authenticate(*standin, token);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(errorCode(a), 0);
    const Value *pt = a.response.find("pt");
    ASSERT_TRUE(pt && pt->isData());
    // "ph" is the hash of the "pt" bytes as sent, that is, of the sealed data and not of the
    // opened token.
    EXPECT_EQ(a.response["ph"].textOr(),
              codec::sha256Hex(std::string(pt->asData()->begin(), pt->asData()->end())));
    EXPECT_FALSE(a.response.contains("t"));

    Value tgt = openTGT(a, token);
    EXPECT_EQ(tgt["b"].textOr(), "demo");
    EXPECT_EQ(tgt["c"].textOr(), "PRODUCTION");
    EXPECT_GT(tgt["e"].asInt64().value_or(0), platform::Clock::now().unixMilliseconds());
    const std::string q = tgt["q"].textOr();
    EXPECT_EQ(standin->issuedSessions(), std::vector<std::string>{q});

    auto record = standin->requests();
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].endpoint, testing_signon::Endpoint::Authenticate);
    EXPECT_EQ(record[0].header("content-type"), "text/x-xml-plist");
    EXPECT_EQ(record[0].key, KeyId::Production);
    EXPECT_EQ(record[0].token, token);
    ASSERT_TRUE(record[0].tokenSource);
    // The recorded source is the token's text as it arrived, so this checks its exact layout,
    // which comparing parsed values could not show.
    EXPECT_EQ(record[0].tokenSource->find_first_of("\n\t"), std::string::npos);
    EXPECT_NE(record[0].tokenSource->find("<key>sh</key>"), std::string::npos);
}

TEST_F(SignonAuthenticate, AcceptsTheOldFormatProofAndANonASCIIPassword) {
    const std::string password = "pässwörd-✓";
    // The realm is not the production one, so the calls below use KeyId::Other; the production key
    // serves only its own realm.
    standin->addAccount({"ünï", "ACCEPTANCETEST", password, 7, false});
    Value token = initialToken("ünï", "ACCEPTANCETEST", password);
    EXPECT_EQ(errorCode(authenticate(*standin, token, KeyId::Other)), 0);

    // Old format: "a" "1.0" and "r", the proof sealed under MD5 of the password.
    token.set("a", "1.0");
    // With "sh" gone, the proof in "r" is all that can vouch for the password.
    token.erase("sh");
    Value proof =
        Value::dictionary({{"b", token["b"]}, {"h", token["h"]}, {"o", token["o"]}, {"d", token["d"]}});
    auto xml = platform::plist::writeXML(proof);
    // An MD5 digest is 16 bytes, which makes it usable directly as an AES-128 key.
    token.set("r", *codec::aesECBEncrypt(platform::Data(xml->begin(), xml->end()), codec::md5(password)));
    Answer a = authenticate(*standin, token, KeyId::Other);
    EXPECT_EQ(errorCode(a), 0);
    // The old format's TGT key comes from the MD5 hash and "1.0".
    EXPECT_EQ(openTGT(a, token, password)["b"].textOr(), "ünï");
}

TEST_F(SignonAuthenticate, RefusesWrongCredentialsStaleTokensAndAnotherRealmsKey) {
    // Read once, before any request. Time only moves on from here, so a "d" of now + 300000 is at
    // most 300 s ahead when it is judged, while now + 301000 leaves one second of slack before it
    // would fall inside the limit.
    const int64_t now = platform::Clock::now().unixMilliseconds();
    struct Case {
        const char *name;
        std::function<void(Value &)> change;
        KeyId key;
        int64_t code;
    } cases[] = {
        {"wrong password", [](Value &t) { t.set("sh", codec::sha256Hex("nope")); }, KeyId::Production,
         -20101},
        {"unknown user", [](Value &t) { t.set("b", "nobody"); }, KeyId::Production, -20101},
        {"no proof", [](Value &t) { t.erase("sh"); }, KeyId::Production, -20101},
        {"user in another case", [](Value &t) { t.set("b", "DEMO"); }, KeyId::Production, 0},
        {"past e", [&](Value &t) { t.set("e", now - 1); }, KeyId::Production, -21096},
        {"no e", [](Value &t) { t.erase("e"); }, KeyId::Production, -21096},
        {"d 301 s ahead", [&](Value &t) { t.set("d", now + 301000); }, KeyId::Production, -21096},
        {"d 300 s ahead", [&](Value &t) { t.set("d", now + 300000); }, KeyId::Production, 0},
        {"production realm under the other key", [](Value &) {}, KeyId::Other, -20001},
        {"rotated to the next key", [](Value &t) { t.set("t", "1"); }, KeyId::Next, 0},
    };
    // Every case starts from a fresh valid token and changes one thing, so the expected code can
    // be traced to that change or to the key used.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Value token = initialToken();
        c.change(token);
        Answer a = authenticate(*standin, token, c.key);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(errorCode(a), c.code);
        // "pt" must appear exactly when the code is 0, so a refusal cannot leak a token.
        EXPECT_EQ(a.response.contains("pt"), c.code == 0);
        if (c.code != 0) {
            EXPECT_TRUE(a.response["em"].isText());
        }
    }
}

TEST_F(SignonAuthenticate, RefusesBodiesItCannotRead) {
    const std::string good = authenticateBody(initialToken());
    std::string version1 = good;
    // Both strings are 18 characters long, so only the version digit changes and the body remains
    // a well-formed property list.
    version1.replace(version1.find("<string>2</string>"), 18, "<string>1</string>");
    struct Case {
        const char *name;
        std::string body, contentType;
        int status;
        int64_t code;
    } cases[] = {
        {"wrong content type", good, "application/json", 415, 0},
        {"version 1", version1, "text/x-xml-plist", 400, 0},
        {"not a plist", "garbage", "text/x-xml-plist", 400, 0},
        {"no envelope", codec::encodeRequestBody(Value::dictionary({{"u", "en_US"}})).value(),
         "text/x-xml-plist", 200, -20001},
    };
    // The first three bodies are refused by answer() before any endpoint step, hence a plain HTTP
    // status and code 0. The last one decodes but carries no envelope, so the endpoint step itself
    // answers with a service code.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = post(*standin, "/ztmob/profileservice/authenticate", c.body, c.contentType);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(errorCode(a), c.code);
    }
    // Refused requests are recorded too, so all four cases count.
    EXPECT_EQ(standin->requestCount(testing_signon::Endpoint::Authenticate), 4u);
}

} // namespace
