// The validate endpoint and verifyTicket on tickets built the way the sign-on library builds them.
#include "signon_client.h"

#include <testing/device_environment.h>

namespace {

using namespace signon_test;
using testing_signon::Standin;

class SignonValidate : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env;
    // Signs the demo account in and answers its session token.
    std::string signIn() {
        Value token = initialToken();
        return openTGT(authenticate(*standin, token), token)["q"].textOr();
    }
    Answer validate(const std::string &body) {
        return post(*standin, "/profileservice/validateserviceticket", body);
    }

    std::unique_ptr<Standin> standin = Standin::start();
};

TEST_F(SignonValidate, AnswersThePidAsNumberOrText) {
    const std::string ticket = ticketFor(signIn());
    Answer a = validate(validateBody(ticket));
    EXPECT_EQ(errorCode(a), 0);
    EXPECT_EQ(a.response["pid"], Value(1000001));

    // The demo account is added again with its pid as text, and a new sign-in follows. The same
    // digits must now come back as a string, which does not equal the number checked above.
    auto account = testing_signon::demoAccount();
    account.pidAsText = true;
    standin->addAccount(account);
    const std::string textTicket = ticketFor(signIn());
    EXPECT_EQ(validate(validateBody(textTicket)).response["pid"], Value("1000001"));

    auto record = standin->requests().back();
    EXPECT_EQ(record.endpoint, testing_signon::Endpoint::Validate);
    ASSERT_TRUE(record.token);
    EXPECT_EQ((*record.token)["q"].textOr(), standin->verifyTicket(textTicket).token->find("q")->textOr());
}

TEST_F(SignonValidate, RefusesTicketsThatDoNotHold) {
    const std::string q = signIn();
    const std::string ticket = ticketFor(q);
    std::string flipped = ticket;
    // Index 20 lies beyond the six-character prefix, so the damage falls in the payload. Swapping
    // between 'A' and 'B' always changes the character and keeps it within the Base64 alphabet.
    flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
    // The codes separate the stages: -90000 for a ticket that can't be read or has the wrong key,
    // -90001 for an unknown session, -90002 for the application and -90003 for the user. The next
    // key is accepted for PRODUCTION, the other key is not.
    struct Case {
        const char *name;
        std::string body;
        int64_t code;
    } cases[] = {
        {"no prefix", validateBody(ticket.substr(6)), -90000},
        {"not Base64", validateBody("ZTMTKN!!!!"), -90000},
        {"damaged", validateBody(flipped), -90000},
        {"under the next key", validateBody(ticketFor(q, KeyId::Next)), 0},
        {"production realm under the other key", validateBody(ticketFor(q, KeyId::Other)), -90000},
        {"session never issued", validateBody(ticketFor("feedfacefeedface")), -90001},
        {"other application id", validateBody(ticket, 4243), -90002},
        {"other application key", validateBody(ticket, 4242, "other-key"), -90002},
        {"other user", validateBody(ticket, 4242, "demo-app-key", "someone"), -90003},
        {"user in another case", validateBody(ticket, 4242, "demo-app-key", "Demo"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = validate(c.body);
        // A refusal is still an HTTP success; the verdict lies in "ec", and "pid" is present
        // exactly when the code is 0.
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(errorCode(a), c.code);
        EXPECT_EQ(a.response.contains("pid"), c.code == 0);
    }
}

TEST_F(SignonValidate, VerifyTicketChecksTicketAndSessionAndOptionallyTheParties) {
    const std::string ticket = ticketFor(signIn());
    // With the ticket alone, only the ticket and its session are checked; the longer calls below
    // also compare application id, key and user.
    auto plain = standin->verifyTicket(ticket);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.account->pid, 1000001);
    EXPECT_TRUE(plain.tokenSource);
    EXPECT_EQ(standin->verifyTicket(ticket, 4242, "demo-app-key", "demo").code, 0);
    EXPECT_EQ(standin->verifyTicket(ticket, 1, "demo-app-key", "demo").code, -90002);
    // The bare prefix has no payload and is refused as unreadable.
    EXPECT_EQ(standin->verifyTicket("ZTMTKN").code, -90000);
    // A registered application still has to be the one the ticket names.
    standin->addApplication({1, "one"});
    EXPECT_EQ(standin->verifyTicket(ticket, 1, "one", "demo").code, -90002);
}

} // namespace
