// What a whole sign-in leaves in the library's log, at log level 5 (everything), in the captured
// system log and in the log file: never the password, the ticket, or the encoded envelope parts.
#include "zflow_fixture.h"

#include <ZTFEncryption.h>

#include <foundation/preferences.h>

namespace {

// Lists the three spellings in which a byte value could reach a log: Base64, Base16 as the encoder
// writes it, and that Base16 in lower case. A failed encoding becomes an empty text, which find
// locates at position 0, so the search of the log file fails instead of passing unnoticed.
std::vector<std::string> encodings(const platform::Value &value) {
    const platform::Data *data = value.asData();
    if (!data || data->empty())
        return {};
    return {ZTFEncodeBase64(ZTFBytes(*data)).value_or(""), ZTFEncodeBase16(ZTFBytes(*data)).value_or(""),
            platform::lowercased(ZTFEncodeBase16(ZTFBytes(*data)).value_or(""))};
}

} // namespace

TEST_F(ZFlowTest, AFullSignInLogsNoSecret) {
    const char *kLogFile = "/var/mobile/zenthra-test.log";
    ASSERT_TRUE(platform::preferences::setValue(kZTFLogPreferencesKeyLogLevel, platform::Value(5),
                                                kZTFLogPreferencesAppID));
    ASSERT_TRUE(platform::preferences::setValue(
        kZTFLogPreferencesKeyLogDestination,
        platform::Value(static_cast<int>(kZTFLogDestinationSystemLogAndFile)), kZTFLogPreferencesAppID));
    ASSERT_TRUE(platform::preferences::setValue(kZTFLogPreferencesKeyLogFilePath, platform::Value(kLogFile),
                                                kZTFLogPreferencesAppID));
    // Has to come after the three writes above, so that the settings are read afresh and not taken
    // from an earlier cache.
    ZTFLogSettingsResetCacheForTesting();

    const std::string password = "demo-password";
    zenthra->authenticate(request());
    dialog()->signIn("demo", password);
    ASSERT_TRUE(pumpUntilEnds(1));
    auto ticket = host->responses.at(0)->token();
    ASSERT_TRUE(ticket);
    // The ticket just received goes back through the library, so the logs also cover a call that
    // takes the ticket as input.
    auto r = ZTMRequest::ticketVerificationRequest();
    r->setRealm(std::string(testing_signon::kProductionRealm));
    r->setAppID(testing_signon::demoApplication().appID);
    r->setAppIDKey(testing_signon::demoApplication().appIDKey);
    r->setToken(*ticket);
    zenthra->verifyServiceTicket(r);
    ASSERT_TRUE(pumpUntil([&] { return !host->verifications.empty(); }));

    // The ticket is searched for whole and without its first six characters, so a line that
    // dropped the ZTMTKN prefix is caught too.
    std::vector<std::string> secrets{password, *ticket, ticket->substr(6)};
    auto sent = standin->requests().at(0);
    ASSERT_TRUE(sent.request && sent.request->asDictionary());
    const auto &envelope = sent.request->asDictionary()->at("za");
    ASSERT_TRUE(envelope.asDictionary());
    for (const char *key : {"enc", "ek"})
        for (const auto &text : encodings(envelope.asDictionary()->at(key)))
            secrets.push_back(text);
    // Three texts plus three encodings for each of the two envelope parts make 3 + 2 * 3 = 9. A
    // part that is empty or not data adds nothing, leaves 6 and stops the test here.
    ASSERT_GE(secrets.size(), 9u);

    std::string file = root().readFile(kLogFile);
    // Shows that the file and the captured log both received entries. Without this, two empty logs
    // would pass the absence checks below.
    EXPECT_NE(file.find("Invoking method with URL"), std::string::npos);
    EXPECT_GT(capture().count("Converting response data to dictionary..."), 0u);
    for (const auto &secret : secrets) {
        // A failure prints at most 16 characters of the secret, enough to tell which one was
        // found.
        EXPECT_EQ(capture().count(secret), 0u) << secret.substr(0, 16);
        EXPECT_EQ(file.find(secret), std::string::npos) << secret.substr(0, 16);
    }
    // Reply dumps show the ticket-granting token as a length only.
    EXPECT_EQ(capture().count("pt = <"), 1u);
}
