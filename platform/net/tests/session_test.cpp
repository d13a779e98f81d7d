// Requests as the kit records them: methods, bodies, headers, redirects; tasks' states and counts.
#include "net_fixture.h"

#include <fstream>

namespace net_test {
namespace {

using testing_http::Reply;
using testing_http::Server;

// Sends requests through sessions and compares two sides: what the kit server recorded and what
// the task, handler or delegate was told. The early tests use an echo route that answers with the
// method and body it received, so the reply text shows what arrived. Later ones check redirects, a
// delegate that refuses one, task states and byte counts, and where downloads land. The last test
// maps a fixed HTTPS name to a loopback port. Tasks do nothing until resumed, and results are read
// only after the completion has been waited for.
TEST_F(NetTest, MethodsBodiesAndHeadersReachTheServerAsSent) {
    auto kit = Server::start();
    kit->route("*", "/echo",
               [](const testing_http::RecordedRequest &r) { return Reply::text(r.method + ":" + r.body); });
    auto config = URLSessionConfiguration::ephemeralSessionConfiguration();
    // X-Both is set here and again on each request with another value, so the recorded one shows
    // which side wins.
    config.HTTPAdditionalHeaders = {{"X-Session", "s"}, {"X-Both", "from-session"}};
    auto session = URLSession::sessionWithConfiguration(config);

    const auto file = root_ / "body.txt";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a request reads it.
    std::ofstream(file) << "from a file";
    struct Case {
        std::string method;
        std::optional<std::string> body;
        bool fromFile;
        // The method, a colon and the body as the server got them: a POST of a=1&b=2 comes back as
        // POST:a=1&b=2. HEAD expects an empty text because a reply to HEAD carries no body.
        std::string reply;
    } cases[] = {
        {"GET", std::nullopt, false, "GET:"},
        {"POST", "a=1&b=2", false, "POST:a=1&b=2"},
        {"PUT", std::nullopt, true, "PUT:from a file"},
        {"DELETE", std::nullopt, false, "DELETE:"},
        {"PATCH", "{}", false, "PATCH:{}"},
        {"HEAD", std::nullopt, false, ""},
    };
    for (const auto &c : cases) {
        auto req = request(kit->url("/echo?q=1"));
        req.setHTTPMethod(c.method);
        req.setValue("yes", "X-Caller");
        req.setValue("from-request", "X-Both");
        // Changes only the header field; the connection still goes to the address in the URL.
        req.setValue("portal.example.com", "Host");
        if (c.body)
            req.setHTTPBody(Data(c.body->begin(), c.body->end()));
        if (c.fromFile)
            req.setHTTPBodyFile(file.string());
        auto out = run(session, req);
        // The message is evaluated only when the check fails, which is when there is an error to
        // dereference.
        ASSERT_FALSE(out.error) << c.method << " " << out.error->description();
        EXPECT_EQ(out.response->statusCode(), 200) << c.method;
        EXPECT_EQ(out.text(), c.reply) << c.method;

        // Requests run one after another, so the last one recorded belongs to this case.
        auto rec = kit->requests().back();
        EXPECT_EQ(rec.method, c.method);
        EXPECT_EQ(rec.path, "/echo");
        EXPECT_EQ(rec.query, "q=1");
        EXPECT_EQ(rec.header("X-Caller"), "yes");
        EXPECT_EQ(rec.header("X-Session"), "s");
        EXPECT_EQ(rec.header("X-Both"), "from-request") << "the request's own field wins";
        EXPECT_EQ(rec.header("Host"), "portal.example.com") << "a caller's Host goes out as given";
        // An Expect field would ask the server for an interim answer before the body is sent.
        EXPECT_FALSE(rec.header("Expect"));
    }
}

TEST_F(NetTest, RedirectsAreFollowedByTheRulesOfTheirStatus) {
    auto kit = Server::start();
    const std::string port = std::to_string(kit->port());
    kit->route("*", "/final",
               [](const testing_http::RecordedRequest &r) { return Reply::text(r.method + ":" + r.body); });
    kit->route("*", "/301", Reply::redirect(301, "/final"));
    kit->route("*", "/303", Reply::redirect(303, "/final"));
    kit->route("*", "/307", Reply::redirect(307, "/final"));
    kit->route("*", "/308", Reply::redirect(308, "/final"));
    // Leads to the same port under the name localhost, so the kit can still record what a request
    // to another origin carries.
    kit->route("*", "/away", Reply::redirect(302, "http://localhost:" + port + "/final"));
    auto session =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());

    struct Case {
        std::string path;
        std::string reply;
        // Stands for the Cookie field as well; both are kept or dropped together.
        bool keepsAuthorization;
    } cases[] = {
        {"/301", "GET:", true},      {"/303", "GET:", true},   {"/307", "POST:body", true},
        {"/308", "POST:body", true}, {"/away", "GET:", false}, // another origin: the credentials stay behind
    };
    for (const auto &c : cases) {
        auto req = request(kit->url(c.path));
        // Every case starts as a POST with a body. After 301, 302 and 303 the echo shows a GET
        // with nothing behind the colon, while 307 and 308 repeat the method and the body.
        req.setHTTPMethod("POST");
        req.setHTTPBody(Data{'b', 'o', 'd', 'y'});
        req.setValue("Bearer secret", "Authorization");
        req.setValue("a=b", "Cookie");
        auto out = run(session, req);
        ASSERT_FALSE(out.error) << c.path;
        EXPECT_EQ(out.text(), c.reply) << c.path;
        // The response names the URL finally reached, not the one first asked for.
        EXPECT_EQ(out.response->url().path(), "/final");
        auto last = kit->requests().back();
        EXPECT_EQ(last.header("Authorization").has_value(), c.keepsAuthorization) << c.path;
        EXPECT_EQ(last.header("Cookie").has_value(), c.keepsAuthorization) << c.path;
    }
}

// Refuses the first redirect by returning no request. The task then completes without an error and
// holds the redirect reply itself as its response, which is handed to the test as a status and
// whether there was an error.
class StoppingDelegate : public URLSessionDelegate {
public:
    std::optional<URLRequest> willPerformHTTPRedirection(URLSession &, URLSessionTask &,
                                                         const HTTPURLResponse &r, URLRequest) override {
        seen = r.statusCode();
        return std::nullopt;
    }
    void didCompleteWithError(URLSession &, URLSessionTask &task, const std::optional<Error> &e) override {
        // Status 0 stands for a task that ended without any response.
        done.set_value({task.response() ? task.response()->statusCode() : 0, e.has_value()});
    }
    int seen = 0;
    std::promise<std::pair<int, bool>> done;
};

TEST_F(NetTest, ADelegateCanStopARedirectAndGetsTheRedirectResponse) {
    auto kit = Server::start();
    kit->route("GET", "/hop", Reply::redirect(302, "/final"));
    auto delegate = std::make_shared<StoppingDelegate>();
    auto session = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::ephemeralSessionConfiguration(), delegate);
    auto task = session->dataTaskWithRequest(request(kit->url("/hop")));
    task->resume();
    auto [status, failed] = delegate->done.get_future().get();
    EXPECT_EQ(status, 302);
    EXPECT_FALSE(failed);
    EXPECT_EQ(delegate->seen, 302);
    // One request means the target of the redirect was never asked for.
    EXPECT_EQ(kit->requestCount(), 1u);
}

TEST_F(NetTest, TasksStartSuspendedAndReportStateAndCounts) {
    auto kit = Server::start();
    kit->route("POST", "/up", Reply::text("12345"));
    auto session =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    auto req = request(kit->url("/up"));
    req.setHTTPMethod("POST");
    std::promise<void> done;
    auto task = session->uploadTaskWithRequestFromData(req, Data(1000, 'x'),
                                                       [&](auto &, auto &, auto &) { done.set_value(); });
    // Never resumed; it is here to give the session one task of each kind and a second identifier
    // to compare.
    auto second = session->dataTaskWithRequest(req);
    EXPECT_NE(task->taskIdentifier(), second->taskIdentifier());
    EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
    // Suspended tasks already count as unfinished, and each is listed under its own kind.
    EXPECT_EQ(session->unfinishedTasks().uploadTasks.size(), 1u);
    EXPECT_EQ(session->unfinishedTasks().dataTasks.size(), 1u);
    EXPECT_EQ(kit->requestCount(), 0u) << "nothing is sent before resume";
    task->resume();
    done.get_future().get();
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    // Only body bytes are counted: the 1000 uploaded ones here and the 5 of "12345" below, without
    // headers.
    EXPECT_EQ(task->countOfBytesSent(), 1000);
    EXPECT_EQ(task->countOfBytesExpectedToSend(), 1000);
    EXPECT_EQ(task->countOfBytesReceived(), 5);
    EXPECT_EQ(task->response()->expectedContentLength(), 5);
}

TEST_F(NetTest, DownloadsLandInATemporaryFileUnderTheDeviceRoot) {
    auto kit = Server::start();
    kit->route("GET", "/file", Reply::text("downloaded"));
    auto session =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    std::promise<std::string> got;
    std::string where;
    auto task = session->downloadTaskWithRequest(
        request(kit->url("/file")), [&](const std::optional<URL> &url, auto &, auto &e) {
            ASSERT_FALSE(e);
            ASSERT_TRUE(url);
            where = *url->filePath();
            std::ifstream in(where);
            // Set last, so the path is already stored when the test thread wakes and reads it.
            got.set_value(std::string(std::istreambuf_iterator<char>(in), {}));
        });
    task->resume();
    EXPECT_EQ(got.get_future().get(), "downloaded");
    // The root is made canonical because the system's temporary folder may be reached through a
    // link, and then the plain prefix would not match. rfind from position 0 tests whether the
    // path begins with it.
    EXPECT_EQ(where.rfind(std::filesystem::canonical(root_).string(), 0), 0u) << where;
}

TEST(HTTPURLResponse, StatusTexts) {
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(200), "no error");
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(404), "not found");
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(500), "internal server error");
    // A code without a text of its own falls back to the one for its class, here 5xx.
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(599), "server error");
}

} // namespace
} // namespace net_test

namespace net_test {
namespace {

TEST_F(NetTest, AHostMappedToAPortReachesAFixedHTTPSHostOnALoopbackServer) {
    testing_http::Server::Options tls;
    tls.tls = true;
    // The client checks the certificate against the name in the URL, not the loopback address, so
    // it has to cover this name.
    tls.extraNames = {"fixed.host.invalid"};
    auto kit = testing_http::Server::start(tls);
    kit->route("GET", "/base/x", testing_http::Reply::text("served"));
    // Written in mixed case on purpose: the lower-case URL below must still find the mapping.
    network_testing::mapHost("Fixed.Host.invalid", "127.0.0.1", kit->port());
    auto session =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());

    // The URL gives no port, so reaching the kit shows that the mapping supplies it in place of
    // the HTTPS default.
    auto out = run(session, request("https://fixed.host.invalid/base/x"));
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_EQ(out.text(), "served");
    EXPECT_EQ(kit->requests().back().header("Host"), "fixed.host.invalid") << "the URL's, without a port";

    // Mapping the name again without a port, or failing it, drops the port.
    network_testing::mapHost("fixed.host.invalid", "127.0.0.1");
    EXPECT_EQ(run(session, request("https://fixed.host.invalid/base/x")).code(), URLErrorCannotConnectToHost);
    // Restores a working mapping so that the reset has something to remove. Afterwards the name
    // goes to ordinary lookup, and names under .invalid are reserved and do not resolve.
    network_testing::mapHost("fixed.host.invalid", "127.0.0.1", kit->port());
    network_testing::resetHosts();
    EXPECT_EQ(run(session, request("https://fixed.host.invalid/base/x")).code(), URLErrorCannotFindHost);
}

} // namespace
} // namespace net_test
