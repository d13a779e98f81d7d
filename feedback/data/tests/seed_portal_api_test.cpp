// PLRSeedPortalAPI against the portal stand-in in the development environment: addresses, the two
// logins, every data call as the portal records it, the filer token and the archive upload, and
// the import's roll-back after a failure.
#include "portal_test_support.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/model.h>
#include <PlumoraData/portal_errors.h>
#include <PlumoraData/project.h>
#include <PlumoraData/seed_portal_api.h>

#include <Stratyx/testing.h>
#include <testing/portal/portal_standin.h>
#include <testing/virtual_clock.h>

#include <net/cookies.h>
#include <net/url_error.h>

#include <foundation/json.h>
#include <foundation/user_defaults.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace plr_test;
using testing_portal::FilerReply;
using testing_portal::LoginKind;
using testing_portal::LoginReply;
using testing_portal::Route;

namespace {

platform::UserDefaults &defaults() { return platform::UserDefaults::standard(); }

// Settings of environment 3 pointed at a stand-in (or any other portal and hosts).
class PortalSettingsFixture : public EnvironmentTest {
protected:
    // Cookie storage is shared by the whole process, so a cookie left by an earlier test would
    // travel with this test's requests unless it is removed first.
    void SetUp() override { platform::net::HTTPCookieStorage::sharedHTTPCookieStorage().removeAllCookies(); }
    // Undoes process-wide state: the defaults keys, including the project filter key that only one
    // test sets, the application bundle and the shared cookies. The queues are then run until
    // idle, so that work still pending ends within this test and does not run into the next one.
    void TearDown() override {
        defaults().removeObject(PLREnvironmentKey);
        defaults().removeObject(PLRDevelopmentHostKey);
        defaults().removeObject(PLROrriskProjectsKey);
        PLRSetApplicationBundle(nullptr);
        platform::net::HTTPCookieStorage::sharedHTTPCookieStorage().removeAllCookies();
        platform::Queue::runUntilIdle();
    }
    // Points environment 3 at the given hosts from two sources: the staging and submissions roots
    // come from a property list written into a bundle under the test's root, the development host
    // from the user defaults. The roots go into the XML as they stand, so they must not contain
    // characters such as & or <. It may be called again within a test, since the file is then
    // overwritten.
    void configure(const std::string &developmentHost, const std::string &stagingRoot,
                   const std::string &submissionsRoot) {
        std::string folder = root().path() + "/Plumora.bundle";
        std::filesystem::create_directories(folder);
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before the bundle is opened on it below.
        std::ofstream(folder + "/PLRDeployment.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>StagingPortalURL</key><string>"
            << stagingRoot << "</string><key>TestSubmissionsURL</key><string>" << submissionsRoot
            << "</string></dict></plist>";
        // One test configures three hosts in a row, so constants kept from an earlier bundle must
        // be dropped before the new one is put in place.
        PlumoraData::testkit::forgetSharedConstants();
        PLRSetApplicationBundle(platform::Bundle::atPath(folder));
        defaults().setObject(PLREnvironmentKey, platform::Value("development"));
        defaults().setObject(PLRDevelopmentHostKey, platform::Value(developmentHost));
    }
};

class SeedPortalAPITest : public PortalSettingsFixture {
protected:
    void SetUp() override {
        PortalSettingsFixture::SetUp();
        portal = testing_portal::PortalStandin::start();
        configure(portal->portalBase(), portal->hostRoot(), portal->submissionsRoot());
        auto opened = PLRFeedbackModel::openStore(root().path() + "/Feedback.sqlite");
        ASSERT_TRUE(opened.ok()) << opened.error().description();
        coordinator = *opened;
        context = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        api = std::make_unique<PLRSeedPortalAPI>(PLREnvironmentDevelopment, context);
    }
    void TearDown() override {
        api.reset();
        context.reset();
        coordinator.reset();
        portal.reset();
        PortalSettingsFixture::TearDown();
    }
    void logIn() {
        CallRecord call;
        api->seedPortalLoginWithDeviceToken(portal->participant().deviceToken, call.dataHandler(),
                                            call.errorHandler());
        ASSERT_TRUE(call.wait());
        ASSERT_EQ(call.successes(), 1) << call.error().description();
    }
    // A private-queue context may be used only on its own queue, so the flag is read inside
    // performAndWait. It starts as true, so that a block that did not run would show up as a
    // failure in the tests that expect no changes.
    bool contextHasChanges() {
        bool changes = true;
        context->performAndWait([&] { changes = context->hasChanges(); });
        return changes;
    }
    // The question mark is left out when the query is empty, so a plain call reads "DELETE
    // /a/5.json" and one with a query reads "GET /a.json?s1=1".
    static std::string pathAndQuery(const testing_http::RecordedRequest &r) {
        return r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query);
    }

    std::unique_ptr<testing_portal::PortalStandin> portal;
    std::shared_ptr<Stratyx::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<Stratyx::ManagedObjectContext> context;
    std::unique_ptr<PLRSeedPortalAPI> api;
};

// Only addresses are built here and no request is sent, which is why the API objects can do with a
// null context.
TEST_F(PortalSettingsFixture, AddressesByEnvironment) {
    configure("http://127.0.0.1:3000/feedback", "https://staging.example.test/",
              "https://subs-test.example.test/");
    struct Case {
        PLREnvironment environment;
        const char *feedback, *filer, *submit;
    };
    // Only environment 3 takes its hosts from the configured settings; 1 and 7 keep fixed hosts
    // although the same settings are in force. Those two differ from each other in the feedback
    // host alone.
    const Case cases[] = {
        {1, "https://portal.internal-production.invalid/sp/feedback",
         "https://portal.production.invalid/filer/get_token?Form_Response_ID=12",
         "https://submissions.production.invalid/CusSeedSub/submit?version=1"},
        {3, "http://127.0.0.1:3000/feedback/sp/feedback",
         "https://staging.example.test/filer/get_token?Form_Response_ID=12",
         "https://subs-test.example.test/CusSeedSub/submit?version=1"},
        {7, "https://portal.production.invalid/sp/feedback",
         "https://portal.production.invalid/filer/get_token?Form_Response_ID=12",
         "https://submissions.production.invalid/CusSeedSub/submit?version=1"},
    };
    for (const Case &c : cases) {
        PLRSeedPortalAPI api(c.environment, nullptr);
        SCOPED_TRACE(c.environment);
        // Fatal, because the next lines dereference the address.
        ASSERT_TRUE(api.feedbackURL());
        std::string feedback = c.feedback;
        EXPECT_EQ(api.feedbackURL()->absoluteString(), feedback);
        EXPECT_EQ(api.seedPortalURL()->absoluteString(), feedback.substr(0, feedback.size() - 9));
        EXPECT_EQ(api.formResponseTokenURLForID(12)->absoluteString(), c.filer);
        EXPECT_EQ(api.filerURL()->absoluteString(), c.submit);
        EXPECT_EQ(api.formResponseUpdateURLForID(12, 3)->absoluteString(),
                  feedback + "/forms/3/form_responses/12.json");
        EXPECT_EQ(api.updateAnswerURLForQuestionID(4, 5)->absoluteString(),
                  feedback + "/questions/4/answers/5.json");
        // The login address hangs off the portal address, without the trailing "/feedback" that
        // the form and question addresses keep.
        EXPECT_EQ(api.loginWithDSURL()->absoluteString(),
                  feedback.substr(0, feedback.size() - 9) + "/login/with_ds");
        // The acknowledgement follows the process's environment (3 here), whatever the object's.
        EXPECT_EQ(api.announcementAcknowledgementURL()->absoluteString(),
                  "http://127.0.0.1:3000/feedback/sp/acknowledgements");
    }
    // The filters are numbered s1, s2, s3 in the query. With all flags true the query asks for
    // closed projects and carries the tech filter; with the first and last flags false, s2 turns
    // to false and s3 is gone.
    PLRSeedPortalAPI development(3, nullptr);
    EXPECT_EQ(development.projectsURLIncludingClosed(true, true, true)->absoluteString(),
              "http://127.0.0.1:3000/feedback/sp/feedback/"
              "projects.json?s1=1.is_public.eq~true&s2=1.is_closed.eq~true"
              "&s3=1.tech.eq~velomar");
    EXPECT_EQ(development.projectsURLIncludingClosed(false, true, false)->absoluteString(),
              "http://127.0.0.1:3000/feedback/sp/feedback/"
              "projects.json?s1=1.is_public.eq~true&s2=1.is_closed.eq~false");
    // The default is set after the object was made and still takes effect, so it is read when the
    // address is built. With the same three flags as in the first query, s3 now disappears.
    defaults().setObject(PLROrriskProjectsKey, platform::Value(true));
    EXPECT_EQ(development.projectsURLIncludingClosed(true, true, true)->absoluteString(),
              "http://127.0.0.1:3000/feedback/sp/feedback/"
              "projects.json?s1=1.is_public.eq~true&s2=1.is_closed.eq~true");
    // The largest 64-bit ID has to appear with all its digits; a narrower integer or a
    // floating-point step on the way would change it.
    EXPECT_EQ(development.formResponseURLForID(9223372036854775807)->lastPathComponent(),
              "9223372036854775807.json");
}

// With no usable base each address derived from it is empty too, and the calls report this through
// the error handler instead of sending anything.
TEST_F(PortalSettingsFixture, WithoutAUsableBaseEveryCallFailsWithUnsupportedURL) {
    // The three hosts are text that is no address, a plain http address away from the loopback,
    // and a loopback address with a scheme other than http.
    for (const char *host : {"not a url", "http://portal.example.com/feedback", "ftp://127.0.0.1/feedback"}) {
        configure(host, "https://staging.example.test/", "https://subs-test.example.test/");
        PLRSeedPortalAPI api(3, nullptr);
        SCOPED_TRACE(host);
        EXPECT_FALSE(api.sprantleBase());
        EXPECT_FALSE(api.feedbackURL());
        EXPECT_FALSE(api.loginWithTokenURL());
        EXPECT_FALSE(api.projectsURLIncludingClosed(true, true, true));
        CallRecord login, projects, write;
        // The context is null as well as the success handlers, so the project import has to fail
        // before it gets as far as using a context.
        api.seedPortalLoginWithDSCookie("ticket", nullptr, login.errorHandler());
        api.updateProjectsWithSuccess(nullptr, projects.errorHandler());
        api.deleteFormResponseWithID(1, nullptr, write.errorHandler());
        for (CallRecord *call : {&login, &projects, &write}) {
            ASSERT_TRUE(call->wait());
            EXPECT_TRUE(call->error().is(platform::kURLErrorDomain, platform::net::URLErrorUnsupportedURL));
        }
    }
}

// One request read raw off a loopback socket: the test HTTP server decodes header values, and the
// point here is the bytes of the Cookie line as sent.
class RawListener {
public:
    // The port in the zeroed address is 0, so the system picks a free one, and getsockname reads
    // it back for the test to use. Listening starts before the thread does, so a client can
    // connect even if the thread has not reached accept yet. The checks are non-fatal because
    // fatal assertions cannot be used in a constructor.
    RawListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&address), length), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serveOne(); });
    }
    // The thread ends only after it has accepted a connection, so a test that makes a listener
    // must also send it a request, or this join keeps waiting. The socket is closed after the join
    // because the thread accepts on it.
    ~RawListener() {
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    // The request head as received (after the reply was sent).
    std::string head() {
        // Once the thread has ended nothing writes the stored head any more, so it can be read
        // without a lock. The join also means that this waits until the request has come and been
        // answered.
        thread_.join();
        // A thread can be joined only once. An empty one takes its place, so that the destructor,
        // or a second call of this method, again has something to join.
        thread_ = std::thread([] {});
        return head_;
    }

private:
    void serveOne() {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            return;
        char buffer[4096];
        // The head can arrive in several pieces, so the whole text collected so far is searched
        // for the blank line that ends it; the marker itself may be split between two reads. An
        // end of stream or a read error also ends the loop.
        while (head_.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            head_.append(buffer, static_cast<size_t>(n));
        }
        // These are the two values the login test expects back, the token "device" and the
        // participant 7.
        std::string body = R"({"token":"device","participant_id":7})";
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)!::write(client, reply.data(), reply.size());
        ::close(client);
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    // Filled by the thread while it serves the request and read by the test only after the join.
    std::string head_;
};

// The ticket holds +, / and =, which have to be percent-encoded in the cookie. The test checks
// that it travels in the Cookie line, that the body is empty and that the shared storage does not
// keep it.
TEST_F(PortalSettingsFixture, SignOnLoginCarriesTheTicketAsAnEncodedCookieOnly) {
    RawListener listener;
    configure("http://127.0.0.1:" + std::to_string(listener.port()) + "/feedback",
              "https://staging.example.test/", "https://subs-test.example.test/");
    PLRSeedPortalAPI api(PLREnvironmentDevelopment, nullptr);
    CallRecord call;
    std::string token;
    int64_t participant = 0;
    // The handler writes to locals of this test by reference, so the wait below must finish before
    // they are read.
    api.seedPortalLoginWithDSCookie(
        "a+b/c=d",
        [&](const std::string &t, int64_t p) {
            token = t;
            participant = p;
            call.succeed(platform::Value());
        },
        call.errorHandler());
    ASSERT_TRUE(call.wait());
    ASSERT_EQ(call.successes(), 1) << call.error().description();
    EXPECT_EQ(token, "device");
    EXPECT_EQ(participant, 7);
    std::string head = listener.head();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the head begins with the request line.
    EXPECT_EQ(head.rfind("POST /feedback/sp/login/with_ds HTTP/1.1\r\n", 0), 0u) << head;
    // The line breaks on both sides pin the whole line: no other cookie may stand beside this one.
    // In the value, + becomes %2B, / becomes %2F and = becomes %3D.
    EXPECT_NE(head.find("\r\nCookie: myztinfo-uat=a%2Bb%2Fc%3Dd\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 0\r\n"), std::string::npos) << head;
    // The cookie is set on the request alone. If it were in the shared storage, later requests
    // could send it too.
    for (const auto &cookie : platform::net::HTTPCookieStorage::sharedHTTPCookieStorage().cookies()) {
        EXPECT_NE(cookie.name, "myztinfo-uat");
    }
}

TEST_F(SeedPortalAPITest, SignOnLoginReplies) {
    // One scripted reply and the result expected from it. The portal code is a second number,
    // checked on top of the HTTP status: both 403 rows have the status 403 as error code and are
    // told apart by 10 and 28.
    struct Case {
        const char *name;
        std::function<void()> script;
        std::optional<int64_t> participant; // none: fails
        const char *domain;
        int64_t code;
        std::optional<int64_t> portalCode;
    };
    // The reply is captured by value because the returned function runs later, in the loop, when
    // this function's parameter no longer exists.
    auto script = [this](LoginReply r) {
        return [this, r] { portal->setLoginReply(LoginKind::SignOn, r, 1); };
    };
    // Sends a literal body, for the shapes of reply that the table does not take from LoginReply.
    auto body = [this](std::string b) {
        return [this, b] { portal->overrideReply(Route::LoginWithDS, 200, b, 1); };
    };
    const int64_t id = portal->participant().id;
    // A participant given as text counts when all of it is a number, so "12345" gives 12345, while
    // "12a" and the real 1.5 are refused with code 10. The truncated body fails earlier, as JSON,
    // and so has another domain and code.
    const Case cases[] = {
        {"normal", script(LoginReply::Normal), id, "", 0, {}},
        {"without token", script(LoginReply::WithoutToken), {}, PLRErrorDomain, 10, {}},
        {"null token", script(LoginReply::NullToken), {}, PLRErrorDomain, 10, {}},
        {"without participant", script(LoginReply::WithoutParticipantID), {}, PLRErrorDomain, 10, {}},
        {"array", script(LoginReply::Array), {}, PLRErrorDomain, 10, {}},
        {"403 code 10", script(LoginReply::NotAParticipant), {}, PLRHTTPErrorDomain, 403, 10},
        {"403 code 28", script(LoginReply::OutdatedVersion), {}, PLRHTTPErrorDomain, 403, 28},
        {"participant as text", body(R"({"token":"t","participant_id":"12345"})"), 12345, "", 0, {}},
        {"participant as odd text",
         body(R"({"token":"t","participant_id":"12a"})"),
         {},
         PLRErrorDomain,
         10,
         {}},
        {"participant as real", body(R"({"token":"t","participant_id":1.5})"), {}, PLRErrorDomain, 10, {}},
        {"token not text", body(R"({"token":7,"participant_id":1})"), {}, PLRErrorDomain, 10, {}},
        {"truncated", body(R"({"token":"t","partic)"), {}, platform::kGeneralErrorDomain, 3840, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        CallRecord call;
        int64_t participant = 0;
        api->seedPortalLoginWithDSCookie(
            "ticket",
            [&](const std::string &, int64_t p) {
                participant = p;
                call.succeed(platform::Value());
            },
            call.errorHandler());
        ASSERT_TRUE(call.wait());
        // The wait returns at the first handler call. Passing an empty block through the delegate
        // queue lets callbacks queued before it finish, so that a second call would be counted
        // below.
        api->httpClient()->session()->delegateQueue()->sync([] {});
        EXPECT_EQ(call.successes() + call.errors(), 1);
        if (c.participant) {
            EXPECT_EQ(call.successes(), 1) << call.error().description();
            EXPECT_EQ(participant, *c.participant);
            continue;
        }
        EXPECT_EQ(call.error().domain(), c.domain);
        EXPECT_EQ(call.error().code(), c.code);
        if (c.portalCode) {
            EXPECT_TRUE(PLRErrorHasPortalErrorCode(call.error(), *c.portalCode));
        }
    }
}

TEST_F(SeedPortalAPITest, DeviceTokenLogin) {
    logIn();
    auto requests = portal->requests(Route::LoginWithToken);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(pathAndQuery(requests[0]), "POST /feedback/sp/login/with_token");
    EXPECT_EQ(requests[0].body, R"({"device_token":")" + portal->participant().deviceToken + "\"}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    // A 204 with an empty body must count as a successful login too: this login needs no data from
    // the reply, and the helper asserts the success.
    portal->overrideReply(Route::LoginWithToken, 204, "", 1);
    logIn();
}

// Runs the imports and then the writes, and at the end compares everything the portal logged,
// apart from logins, with one expected list. The waits between the calls are what makes the order
// in that list predictable.
TEST_F(SeedPortalAPITest, DataCallsAsThePortalRecordsThem) {
    logIn();
    CallRecord projects, details, form, response, start;
    std::vector<int64_t> projectIDs;
    api->updateProjectsWithSuccess(
        [&](const std::vector<std::shared_ptr<PLRProject>> &imported) {
            for (const auto &p : imported)
                projectIDs.push_back(*p->ID());
            projects.succeed(platform::Value());
        },
        projects.errorHandler());
    // Waiting here keeps the project list first in the log and the details second; the comparison
    // at the end relies on those positions.
    ASSERT_TRUE(projects.wait());
    EXPECT_EQ(projects.successes(), 1) << projects.error().description();
    EXPECT_EQ(projectIDs.size(), portal->fixtures().projects.size());

    // Project details first: the imports after them read the stored questions back, with the
    // archived condition values of form 201.
    int64_t detailsID = 0, formID = 0, responseID = 0, startedID = 0;
    api->updateProjectDetailsWithID(
        101, [&](const std::shared_ptr<PLRProject> &p) { detailsID = *p->ID(), details.succeed({}); },
        details.errorHandler());
    ASSERT_TRUE(details.wait());
    EXPECT_EQ(details.successes(), 1) << details.error().description();
    // This call and the next two are started without waiting in between, so their order in the
    // portal's log is open.
    api->updateBugFormWithID(
        202, [&](const std::shared_ptr<PLRBugForm> &f) { formID = *f->ID(), form.succeed({}); },
        form.errorHandler());
    api->updateFormResponseWithID(
        5001, [&](const std::shared_ptr<PLRFormResponse> &r) { responseID = *r->ID(), response.succeed({}); },
        response.errorHandler());
    api->createFormResponseForBugFormID(
        201, [&](const std::shared_ptr<PLRFormResponse> &r) { startedID = *r->ID(), start.succeed({}); },
        start.errorHandler());
    for (CallRecord *call : {&form, &response, &start}) {
        ASSERT_TRUE(call->wait());
        EXPECT_EQ(call->successes(), 1) << call->error().description();
    }
    EXPECT_EQ(detailsID, 101);
    EXPECT_EQ(formID, 202);
    EXPECT_EQ(responseID, 5001);
    // The portal picks the ID of a started response, so only its presence can be checked. The
    // value is used in later calls and in the expected paths.
    EXPECT_NE(startedID, 0);
    // Each import must have saved its objects by the time its handler has run, so nothing is left
    // pending in the context.
    EXPECT_FALSE(contextHasChanges());

    // The keys are deliberately not in alphabetical order here, whereas the expected body lists
    // them sorted: attr_name, id, question_id, tat, values.
    auto answers = platform::Value::dictionary(
        {{"answers", platform::Value::dictionary(
                         {{"6001", platform::Value::dictionary({{"id", 6001},
                                                                {"question_id", 401},
                                                                {"values", platform::Value::array({"x"})},
                                                                {"tat", ":title"},
                                                                {"attr_name", "question401_answer"}})}})}});
    // Each write waits for the one before it, so the log shows them in this order. The deletion of
    // response 5001 comes last because the earlier writes still need that response.
    CallRecord save, saveEmpty, optOut, complete, completeFiles, acknowledge, remove;
    api->saveAnswersForFormResponseWithID(5001, answers, save.successHandler(), save.errorHandler());
    ASSERT_TRUE(save.wait());
    // A save without answers is still sent, with an empty object as its answers.
    api->saveAnswersForFormResponseWithID(
        startedID, platform::Value::dictionary({{"answers", platform::Value::dictionary()}}),
        saveEmpty.successHandler(), saveEmpty.errorHandler());
    ASSERT_TRUE(saveEmpty.wait());
    api->updateAnswerForQuestionID(401, 6001, PLRSeedPortalAPI::optOutBody(true), optOut.successHandler(),
                                   optOut.errorHandler());
    ASSERT_TRUE(optOut.wait());
    // With false, the used_filer key is left out of the body altogether; the call below passes
    // true and sends it.
    api->markCompleteForFormResponseWithID(5001, 201, false, complete.successHandler(),
                                           complete.errorHandler());
    ASSERT_TRUE(complete.wait());
    api->markCompleteForFormResponseWithID(startedID, 201, true, completeFiles.successHandler(),
                                           completeFiles.errorHandler());
    ASSERT_TRUE(completeFiles.wait());
    api->acknowledgeAnnouncementWithID(701, acknowledge.successHandler(), acknowledge.errorHandler());
    ASSERT_TRUE(acknowledge.wait());
    api->deleteFormResponseWithID(5001, remove.successHandler(), remove.errorHandler());
    ASSERT_TRUE(remove.wait());
    for (CallRecord *call : {&save, &saveEmpty, &optOut, &complete, &completeFiles, &acknowledge, &remove}) {
        EXPECT_EQ(call->successes(), 1) << call->error().description();
    }

    std::vector<std::string> seen;
    for (const auto &r : portal->requests()) {
        if (r.path.find("login") != std::string::npos)
            continue;
        // A call without a body, such as a GET or the DELETE, is logged as method and address
        // alone; otherwise the body follows after a space.
        seen.push_back(pathAndQuery(r) + (r.body.empty() ? "" : " " + r.body));
        SCOPED_TRACE(seen.back());
        EXPECT_EQ(r.header("X-SP-API"), "1");
        EXPECT_EQ(r.header("User-Agent"), PLRHTTPClient::userAgent());
        // The type is sent only along with a body. For the other calls the header must be absent,
        // not merely empty.
        EXPECT_EQ(r.header("Content-Type"),
                  r.body.empty() ? std::nullopt
                                 : std::optional<std::string>("application/json; charset=utf-8"));
        // The session cookie the login set travels with every call.
        EXPECT_TRUE(testing_portal::PortalStandin::cookies(r).count("_sp_session"));
    }
    std::string s = std::to_string(startedID);
    std::vector<std::string> expected = {
        "GET "
        "/feedback/sp/feedback/"
        "projects.json?s1=1.is_public.eq~true&s2=1.is_closed.eq~true&s3=1.tech.eq~velomar",
        "GET /feedback/sp/feedback/projects/101/plr_details.json",
        "GET /feedback/sp/feedback/forms/202.json",
        "GET /feedback/sp/feedback/form_responses/5001.json",
        "GET /feedback/sp/feedback/forms/201/form_responses/start.json",
        "PUT /feedback/sp/feedback/form_responses/5001/answers.json "
        R"({"answers":{"6001":{"attr_name":"question401_answer","id":6001,"question_id":401,"tat":":title","values":["x"]}}})",
        "PUT /feedback/sp/feedback/form_responses/" + s + R"(/answers.json {"answers":{}})",
        R"(PUT /feedback/sp/feedback/questions/401/answers/6001.json {"ignore_required":true})",
        R"(PUT /feedback/sp/feedback/forms/201/form_responses/5001.json {"form_response":{"is_complete":true}})",
        "PUT /feedback/sp/feedback/forms/201/form_responses/" + s +
            R"(.json {"form_response":{"is_complete":true,"used_filer":true}})",
        R"(POST /feedback/sp/acknowledgements {"id":701,"type":"Announcement"})",
        "DELETE /feedback/sp/feedback/form_responses/5001.json",
    };
    // The three GETs after the details run concurrently; compare them as a set and the writes in
    // order.
    std::sort(seen.begin() + 2, seen.begin() + std::min<size_t>(seen.size(), 5));
    // The expected list is written in the order of the calls, so the same three places, 2 to 4,
    // are sorted here as well. The project list and the details before them and the writes from
    // place 5 on keep their order.
    std::sort(expected.begin() + 2, expected.begin() + 5);
    EXPECT_EQ(seen, expected);
    // Looks at the effect on the portal's side, not just at the requests: response 5001 was first
    // completed and then deleted, and both marks must show.
    auto state = portal->response(5001);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isComplete);
    EXPECT_TRUE(state->deleted);
    EXPECT_EQ(portal->response(startedID)->usedFiler, true);
    EXPECT_EQ(portal->acknowledgements(), std::vector<int64_t>{701});
}

// Calls the static parser directly, so neither a portal nor a login is needed.
TEST(FilerTokenReplyTest, ErrorCodeIsReadByItsIntegerValue) {
    struct Row {
        const char *reply;
        std::optional<int64_t> errorCode; // none: a token
        int64_t dsid;
    };
    // Fractions are cut towards zero: 3.5 gives 3, and -2.9 gives -2 and not -3. So 0.5 becomes 0,
    // which means no error, and the token is accepted. The dsid is read in the same way, 7.9 as 7
    // and " 12 " as 12, and null counts as 0 for both. A nonzero code wins even when a token is
    // present.
    const Row rows[] = {
        {R"({"error_code":3.5,"token":"t","dsid":7})", 3, 0},
        {R"({"error_code":"3.5","token":"t","dsid":7})", 3, 0},
        {R"({"error_code":-2.9,"token":"t"})", -2, 0},
        {R"({"error_code":0.5,"token":"t","dsid":7.9})", {}, 7},
        {R"({"error_code":"0","token":"t","dsid":" 12 "})", {}, 12},
        {R"({"error_code":null,"token":"t","dsid":null})", {}, 0},
    };
    for (const Row &row : rows) {
        auto json = platform::json::read(std::string_view(row.reply));
        ASSERT_TRUE(json.ok()) << row.reply;
        auto token = PLRSeedPortalAPI::filerTokenFromReply(9, *json);
        if (row.errorCode) {
            ASSERT_FALSE(token.ok()) << row.reply;
            EXPECT_TRUE(token.error().is(PLRFilerErrorDomain, *row.errorCode)) << row.reply;
            continue;
        }
        ASSERT_TRUE(token.ok()) << row.reply;
        EXPECT_EQ(token->dsid(), row.dsid) << row.reply;
    }
}

TEST_F(SeedPortalAPITest, FilerTokenRepliesAndTheUpload) {
    logIn();
    struct Case {
        FilerReply reply;
        std::optional<int64_t> errorCode; // none: success
        int64_t dsid;
    };
    const int64_t id = portal->participant().id;
    // A missing dsid is no failure and gives 0. A reply without a token, or one that is no object,
    // fails with code 0, while a code sent by the portal is passed on, here 3.
    const Case cases[] = {
        {FilerReply::Normal, {}, id},   {FilerReply::ErrorCodeText, {}, id}, {FilerReply::WithoutDSID, {}, 0},
        {FilerReply::ErrorCode3, 3, 0}, {FilerReply::WithoutToken, 0, 0},    {FilerReply::NotAnObject, 0, 0},
    };
    // Kept from its row for the upload below, to see what is sent when the dsid is 0.
    std::optional<PLRFilerToken> withoutDSID;
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        portal->setFilerReply(c.reply, 1);
        CallRecord call;
        std::optional<PLRFilerToken> token;
        api->getFilerTokenForResponseWithID(
            5001, [&](const PLRFilerToken &t) { token = t, call.succeed({}); }, call.errorHandler());
        ASSERT_TRUE(call.wait());
        if (c.errorCode) {
            EXPECT_EQ(call.errors(), 1);
            EXPECT_TRUE(call.error().is(PLRFilerErrorDomain, *c.errorCode)) << call.error().description();
            EXPECT_TRUE(call.error().userInfo().empty());
            continue;
        }
        ASSERT_EQ(call.successes(), 1) << call.error().description();
        EXPECT_EQ(token->formResponseID(), 5001);
        EXPECT_EQ(token->dsid(), c.dsid);
        EXPECT_FALSE(token->token().empty());
        if (c.reply == FilerReply::WithoutDSID)
            withoutDSID = token;
    }
    // Fatal, since the token is dereferenced from here on.
    ASSERT_TRUE(withoutDSID);
    EXPECT_EQ(portal->requests(Route::FilerToken)[0].query, "Form_Response_ID=5001");

    root().writeFile("/var/mobile/upload.tgz", "not really an archive");
    NotificationWait done(PLRUploadFailedNotification), succeeded(PLRUploadSucceededNotification);
    auto task = api->beginFileUpload(platform::URL::fileURL("/var/mobile/upload.tgz"), *withoutDSID);
    ASSERT_TRUE(task);
    // The API hands back the task without starting it; the upload begins with this call.
    task->resume();
    ASSERT_TRUE(portal->waitForUploads(1));
    auto upload = portal->uploads()[0];
    EXPECT_EQ(upload.authToken, withoutDSID->token());
    // A dsid of 0 is sent as the text "0" and not left out.
    EXPECT_EQ(upload.dsPersonID, "0");
    EXPECT_EQ(upload.formResponseID, "5001");
    EXPECT_EQ(upload.contentType, "application/gzip");
    // The text written above as the file's content is 21 bytes long, so the file arrived whole.
    EXPECT_EQ(upload.bodyLength, 21u);
    auto request = portal->submissionRequests()[0];
    EXPECT_EQ(pathAndQuery(request), "POST /CusSeedSub/submit?version=1");
    EXPECT_EQ(request.header("X-SP-API"), "1");
}

// Goes through failures at different stages, a save that fails, a body that cannot be read and an
// object that cannot be imported, and after each one the context must hold no unsaved changes.
TEST_F(SeedPortalAPITest, FailedImportsRollTheContextBack) {
    logIn();
    // Attached after the login and set to fail one save, so the fault hits the import of the
    // details that follows.
    auto faults = Stratyx::testkit::FaultInjector::attach(coordinator);
    faults->failNextSave(13 /* SQLITE_FULL */);
    CallRecord failedSave;
    api->updateProjectDetailsWithID(
        101, [&](const auto &) { failedSave.succeed({}); }, failedSave.errorHandler());
    ASSERT_TRUE(failedSave.wait());
    EXPECT_EQ(failedSave.errors(), 1);
    // A failed save leaves the imported objects in the context as unsaved changes; without a
    // roll-back, the next successful save would write them after all.
    EXPECT_FALSE(contextHasChanges());

    struct Case {
        const char *body;
        const char *domain;
        int64_t code;
    };
    // The first two bodies are valid JSON, but with an array and a bare number on top where an
    // object is needed. The third lacks its last closing brace and the fourth is empty. All four
    // must give the same error.
    for (const Case &c :
         {Case{"[1,2]", platform::kGeneralErrorDomain, 3840}, Case{"7", platform::kGeneralErrorDomain, 3840},
          Case{R"({"a":{"id":1,"project_name":"x"})", platform::kGeneralErrorDomain, 3840},
          Case{"", platform::kGeneralErrorDomain, 3840}}) {
        SCOPED_TRACE(c.body);
        portal->overrideReply(Route::Projects, 200, c.body, 1);
        CallRecord call;
        api->updateProjectsWithSuccess([&](const auto &) { call.succeed({}); }, call.errorHandler());
        ASSERT_TRUE(call.wait());
        EXPECT_EQ(call.errors(), 1);
        EXPECT_TRUE(call.error().is(c.domain, c.code)) << call.error().description();
        EXPECT_FALSE(contextHasChanges());
    }
    // An object without an integer "id" is an import error: nothing stays behind.
    portal->overrideReply(Route::ProjectDetails, 200, R"({"id":"101","project_name":"x"})", 1);
    // The ID is sent here as the text "101". Unlike the participant in a login reply, text that
    // looks like a number is not accepted.
    CallRecord badID;
    api->updateProjectDetailsWithID(
        101, [&](const auto &) { badID.succeed({}); }, badID.errorHandler());
    ASSERT_TRUE(badID.wait());
    EXPECT_EQ(badID.errors(), 1);
    EXPECT_FALSE(contextHasChanges());

    // An empty object is a valid reply with no projects, so it must lead to the success handler
    // and not to an error.
    portal->overrideReply(Route::Projects, 200, "{}", 1);
    CallRecord empty;
    // Starts at a value the import cannot produce here, so the 0 checked below must have come from
    // the handler.
    size_t imported = 99;
    api->updateProjectsWithSuccess([&](const auto &p) { imported = p.size(), empty.succeed({}); },
                                   empty.errorHandler());
    ASSERT_TRUE(empty.wait());
    EXPECT_EQ(empty.successes(), 1);
    EXPECT_EQ(imported, 0u);
}

TEST_F(SeedPortalAPITest, TransportFailuresReachTheErrorHandler) {
    logIn();
    struct Case {
        const char *name;
        std::function<void()> fault;
        const char *domain;
        int64_t code;
    };
    // The rows depend on their order: the first makes the portal refuse connections, and the
    // second opens it again before it sets its own fault. The 503 row needs the portal open as
    // well.
    const Case cases[] = {
        {"refused", [this] { portal->refusePortal(); }, platform::kURLErrorDomain,
         platform::net::URLErrorCannotConnectToHost},
        {"reset mid-reply",
         [this] {
             portal->reopenPortal(),
                 portal->fault(Route::BugForm, testing_http::Fault::dropResponseBody(10), 1);
         },
         platform::kURLErrorDomain, platform::net::URLErrorNetworkConnectionLost},
        {"503", [this] { portal->overrideReply(Route::BugForm, 503, "busy", 1); }, PLRHTTPErrorDomain, 503},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        CallRecord call;
        api->updateBugFormWithID(
            201, [&](const auto &) { call.succeed({}); }, call.errorHandler());
        ASSERT_TRUE(call.wait());
        // Lets callbacks already queued finish, so that an extra handler call after the first
        // would show in the counts.
        api->httpClient()->session()->delegateQueue()->sync([] {});
        EXPECT_EQ(call.errors(), 1);
        EXPECT_EQ(call.successes(), 0);
        EXPECT_TRUE(call.error().is(c.domain, c.code)) << call.error().description();
    }
    // None of the three failures delivered a form to import, so the context must be untouched.
    EXPECT_FALSE(contextHasChanges());
}

TEST_F(SeedPortalAPITest, AReplyThatNeverComesTimesOut) {
    logIn();
    // Set up after the login, so that the login still runs on the ordinary clock.
    testing_support::VirtualClockScope virtualTime;
    portal->fault(Route::BugForm, testing_http::Fault::stall(), 1);
    CallRecord call;
    api->updateBugFormWithID(
        202, [&](const auto &) { call.succeed({}); }, call.errorHandler());
    // The clock may move only once the request has reached the portal. Moved earlier, the time
    // could pass before the request was waiting for its reply.
    ASSERT_TRUE(portal->waitForRequests(Route::BugForm, 1));
    // Moves the clock past the request's timeout at once, so the test does not have to wait a
    // minute.
    platform::Clock::advance(std::chrono::seconds(61));
    ASSERT_TRUE(call.wait());
    EXPECT_TRUE(call.error().is(platform::kURLErrorDomain, platform::net::URLErrorTimedOut))
        << call.error().description();
}

TEST_F(SeedPortalAPITest, OversizedAndDeepRepliesEndInOneHandlerCall) {
    logIn();
    // Builds an object of 100,000 plain numbers, which begins {"p0":0,"p1":1 and so on. The comma
    // goes in front of each entry but the first, so none is left over at the end.
    std::string many = "{";
    for (int i = 0; i < 100000; ++i)
        many += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":" + std::to_string(i);
    many += "}";
    // The brackets balance, so the text is well formed and its depth is what makes it unusual:
    // 10,000 arrays nested inside the forms array.
    std::string deep = R"({"id":101,"project_name":"x","forms":[)" + std::string(10000, '[') +
                       std::string(10000, ']') + "]}";
    struct Case {
        const char *name;
        Route route;
        std::string body;
        bool success;
    };
    const Case cases[] = {
        {"10^5 scalars for projects", Route::Projects, many, true},
        {"10^4 deep", Route::ProjectDetails, deep, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        portal->overrideReply(c.route, 200, c.body, 1);
        CallRecord call;
        // The two routes are read by different calls whose handlers take different arguments. For
        // projects the number imported is passed on as the value, so that it can be checked below.
        if (c.route == Route::Projects)
            api->updateProjectsWithSuccess(
                [&](const auto &p) { call.succeed(platform::Value(int64_t(p.size()))); },
                call.errorHandler());
        else
            api->updateProjectDetailsWithID(
                101, [&](const auto &) { call.succeed({}); }, call.errorHandler());
        ASSERT_TRUE(call.wait());
        // Waits for the context's queue before counting, so that import work still on it cannot
        // call a handler unnoticed afterwards.
        context->performAndWait([] {});
        EXPECT_EQ(call.successes() + call.errors(), 1);
        EXPECT_EQ(call.successes(), c.success ? 1 : 0) << call.error().description();
        if (c.success) {
            // None of the numbers is a project object, so they are passed over and the import
            // succeeds with 0 projects.
            EXPECT_EQ(call.value(), platform::Value(int64_t(0)));
        }
        EXPECT_FALSE(contextHasChanges());
    }
}

} // namespace
