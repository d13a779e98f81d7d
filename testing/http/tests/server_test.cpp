// The kit seen from a plain HTTP client: routing, the record, each fault (counted or not), the
// fallback, body spooling, refuse/reopen and TLS, header order and bodies streamed from files.
#include <testing/http/raw_client.h>
#include <testing/http/server.h>

#include <testing/virtual_clock.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

using testing_http::Fault;
using testing_http::Reply;
using testing_http::Server;

// Each call makes a separate client with its own connection, so a request blocked on one thread
// doesn't hold up another. The read timeout caps the wait for a reply: one held back for more than
// 30 seconds comes back as a failed result.
httplib::Client clientFor(const Server &s) {
    httplib::Client c("127.0.0.1", s.port());
    c.set_read_timeout(30, 0);
    return c;
}

TEST(HttpKit, RoutesByMethodPathAndQueryAndRecordsEachRequest) {
    auto s = Server::start();
    s->route("GET", "/a", Reply::text("any query"));
    s->route("GET", "/a?x=1", Reply::text("x is 1"));
    // The handler gets the recorded request, body included, so the reply can depend on what was
    // sent: "hello" comes back as "got hello" with status 201.
    s->route("POST", "/a",
             [](const testing_http::RecordedRequest &r) { return Reply::text("got " + r.body, 201); });
    auto c = clientFor(*s);

    // Rows are sent in this order and the record checks below index into them, so a row added
    // before the end shifts those indexes. "/a?x=2" matches no route with a query and falls to
    // plain "/a"; PUT on "/a" gets the same 404 as an unknown path.
    struct Case {
        std::string method, target, body;
        int status;
        std::string reply;
    } cases[] = {
        {"GET", "/a", "", 200, "any query"},     {"GET", "/a?x=1", "", 200, "x is 1"},
        {"GET", "/a?x=2", "", 200, "any query"}, {"POST", "/a", "hello", 201, "got hello"},
        {"PUT", "/a", "zz", 404, "not found"},   {"GET", "/missing", "", 404, "not found"},
    };
    for (const auto &k : cases) {
        // X-Test goes out with the GET rows alone, which is why the header check further down
        // reads rec[0].
        httplib::Result r = k.method == "GET"    ? c.Get(k.target.c_str(), {{"X-Test", "1"}})
                            : k.method == "POST" ? c.Post(k.target.c_str(), k.body, "text/plain")
                                                 : c.Put(k.target.c_str(), k.body, "text/plain");
        ASSERT_TRUE(r) << k.method << " " << k.target;
        EXPECT_EQ(r->status, k.status) << k.target;
        EXPECT_EQ(r->body, k.reply) << k.target;
    }
    // Requests that matched no route are recorded too: six rows, six records.
    auto rec = s->requests();
    ASSERT_EQ(rec.size(), std::size(cases));
    EXPECT_EQ(rec[1].path, "/a");
    EXPECT_EQ(rec[1].query, "x=1");
    // Sent as "X-Test" and looked up in lower case, so the lookup has to ignore case.
    EXPECT_EQ(rec[0].header("x-test"), "1");
    EXPECT_EQ(rec[3].body, "hello");
    EXPECT_EQ(rec[3].bodyLength, 5u);
    // The client sent no such field; a value here would mean the server side had added to the
    // recorded headers.
    EXPECT_FALSE(rec[0].header("REMOTE_ADDR"));
}

TEST(HttpKit, LargeBodiesAreRecordedByDigest) {
    Server::Options o;
    // Three bytes against a limit of two: the recorded body is left empty rather than cut to "ab",
    // while length and digest still cover all that was sent. "/up" has no route, but an error
    // status still counts as a successful exchange for the client.
    o.recordBodyLimit = 2;
    auto s = Server::start(o);
    auto c = clientFor(*s);
    ASSERT_TRUE(c.Post("/up", "abc", "text/plain"));
    auto rec = s->requests().at(0);
    EXPECT_EQ(rec.body, "");
    EXPECT_EQ(rec.bodyLength, 3u);
    EXPECT_EQ(rec.bodySHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HttpKit, FaultsEndRequestsAsScripted) {
    auto s = Server::start();
    // The "*" route answers both GET and POST, so each failure below comes from the fault and not
    // from a missing route.
    s->route("*", "/r", Reply::text(std::string(1000, 'b')));
    auto c = clientFor(*s);

    // A status fault is a complete HTTP answer, so the client's result is true; the three faults
    // after it break the exchange and give a false result.
    s->fault("GET", "/r", Fault::statusCode(503));
    auto r = c.Get("/r");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    s->clearFaults();

    // Ten of the 1000 body bytes are sent before the cut. The client reports a failure instead of
    // handing over the short body.
    s->fault("GET", "/r", Fault::dropResponseBody(10));
    EXPECT_FALSE(c.Get("/r"));
    s->clearFaults();

    s->fault("GET", "/r", Fault::reset());
    EXPECT_FALSE(c.Get("/r"));
    s->clearFaults();

    // The server stops after 4 of 100000 bytes. The request is recorded all the same, and its
    // length is what was read, not what the client meant to send.
    s->fault("POST", "/r", Fault::dropRequestBody(4));
    EXPECT_FALSE(c.Post("/r", std::string(100000, 'a'), "text/plain"));
    EXPECT_EQ(s->requests().back().bodyLength, 4u);
    s->clearFaults();

    // Only the n-th request, counting from the first this server saw.
    s->faultNth(s->requestCount() + 2, Fault::statusCode(418));
    // If the count was N when the fault was set, these three are requests N+1, N+2 and N+3, so
    // just the middle one gets 418.
    EXPECT_EQ(c.Get("/r")->status, 200);
    EXPECT_EQ(c.Get("/r")->status, 418);
    EXPECT_EQ(c.Get("/r")->status, 200);
}

TEST(HttpKit, DelayEndsWhenReleasedOrWhenTheVirtualClockPassesIt) {
    auto s = Server::start();
    s->route("GET", "/d", Reply::text("late"));
    auto release = std::make_shared<testing_http::Release>();
    s->fault("GET", "/d", Fault::delayed(release));
    // Get blocks until the reply comes, so it runs on its own thread while this one controls the
    // delay.
    auto reply = std::async(std::launch::async, [&] { return clientFor(*s).Get("/d"); });
    // Waiting for the arrival first makes sure that release() ends a delay already in progress.
    ASSERT_TRUE(release->waitForArrivals(1));
    release->release();
    EXPECT_EQ(reply.get()->body, "late");

    // From here the platform clock moves when the test advances it, so the ten minutes cost no
    // real time.
    testing_support::VirtualClockScope clock;
    s->clearFaults();
    s->fault("GET", "/d", Fault::delayedFor(std::chrono::minutes(10)));
    auto timed = std::async(std::launch::async, [&] { return clientFor(*s).Get("/d"); });
    // The count runs from the server's start: the released request was the first, so 2 means the
    // timed one is in.
    ASSERT_TRUE(s->waitForRequests(2));
    // A recorded request may not have set its deadline yet. Advancing too early would put that
    // deadline ten minutes after the new time, and the reply would not come.
    while (platform::Clock::pendingDeadlines() == 0)
        platform::Clock::settle();
    platform::Clock::advance(std::chrono::minutes(10));
    EXPECT_EQ(timed.get()->body, "late");
}

TEST(HttpKit, StallHoldsUntilStopAndRefuseClosesTheListener) {
    auto s = Server::start();
    s->route("GET", "/x", Reply::text("ok"));
    // "/stall" has no route; a fault applies to a matching request whether or not a route exists.
    s->fault("GET", "/stall", Fault::stall());
    auto stalled = std::async(std::launch::async, [&] { return clientFor(*s).Get("/stall"); });
    ASSERT_TRUE(s->waitForRequests(1));

    // With the listener closed, a new client fails while connecting, which the error code tells
    // apart from a reply that was cut. The stalled request, already connected, stays open.
    s->refuse();
    auto refused = clientFor(*s).Get("/x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::Connection);
    s->reopen();
    EXPECT_EQ(clientFor(*s).Get("/x")->body, "ok");
    // The stalled connection and the one made after reopening give at least two.
    EXPECT_GE(s->connectionCount(), 2u);

    // Stopping is what ends the stall, so it comes before get(). The other way round, get() would
    // block until the client's own read timeout.
    s->stop();
    EXPECT_FALSE(stalled.get());
}

TEST(HttpKit, TlsServesALeafForLocalhostSignedByTheRunsCA) {
    // The process id in the name keeps runs side by side out of each other's folder.
    auto root = std::filesystem::temp_directory_path() / ("kit-root-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    // Set before the server starts, so that it is in place when the certificates are made. It
    // holds for the whole process, hence the unsetenv at the end, before the folder goes.
    setenv("DEVICE_ROOT", root.c_str(), 1);
    Server::Options o;
    o.tls = true;
    o.extraNames = {"portal.test"};
    auto s = Server::start(o);
    s->route("GET", "/t", Reply::text("secure"));
    ASSERT_TRUE(s->certificates());
    ASSERT_TRUE(std::filesystem::exists(s->anchorPath()));
    EXPECT_EQ(s->url("/t").rfind("https://localhost:", 0), 0u);

    // Connects by name, because verification compares the host with the names in the leaf.
    httplib::SSLClient c("localhost", s->port());
    c.set_ca_cert_path(s->anchorPath().c_str());
    c.enable_server_certificate_verification(true);
    auto r = c.Get("/t");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->body, "secure");
    EXPECT_TRUE(s->requests().at(0).secure);

    // Same server and same checks but without the run's anchor: this failure shows that the
    // success above came from the anchor.
    httplib::SSLClient untrusting("localhost", s->port());
    untrusting.enable_server_certificate_verification(true);
    EXPECT_FALSE(untrusting.Get("/t"));

    // The path is copied while the server runs, to check after stop() that the file is gone.
    const std::string anchor = s->anchorPath();
    s->stop();
    EXPECT_FALSE(std::filesystem::exists(anchor));
    unsetenv("DEVICE_ROOT");
    std::filesystem::remove_all(root);
}

TEST(HttpKitScripting, CountedFaultsPlayOnlyTheirNumberOfTimesAndTheFallbackAnswersTheRest) {
    auto s = Server::start();
    s->route("GET", "/r", Reply::text("route"));
    auto c = clientFor(*s);
    EXPECT_EQ(c.Get("/other")->status, 404);
    s->fallback([](const testing_http::RecordedRequest &r) { return Reply::text("fallback " + r.path); });
    EXPECT_EQ(c.Get("/other")->body, "fallback /other");
    // The fallback takes what no route matches; an existing route still wins.
    EXPECT_EQ(c.Get("/r")->body, "route");

    s->fault("GET", "/r", Fault::statusCode(503), 2);
    EXPECT_EQ(c.Get("/r")->status, 503);
    EXPECT_EQ(c.Get("/r")->status, 503);
    EXPECT_EQ(c.Get("/r")->status, 200);
    // A used-up fault no longer hides an older one behind it.
    s->fault("GET", "/r", Fault::statusCode(418));
    // Of two faults for the same request the newer plays first: 503 once, then the uncounted 418
    // set before it.
    s->fault("GET", "/r", Fault::statusCode(503), 1);
    EXPECT_EQ(c.Get("/r")->status, 503);
    EXPECT_EQ(c.Get("/r")->status, 418);
}

TEST(HttpKitScripting, SpooledBodiesAreWrittenWholeBesideTheRecord) {
    const auto dir = std::filesystem::temp_directory_path() / ("kit-spool-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Server::Options o;
    o.spoolDirectory = dir.string();
    // One body is over this limit and one under it. Both must reach the spool folder in full: the
    // limit affects the record's body field, not the file.
    o.recordBodyLimit = 4;
    auto s = Server::start(o);
    s->route("POST", "/up", Reply::text("ok"));
    const std::string body(300000, 'x');
    ASSERT_TRUE(clientFor(*s).Post("/up", body, "application/octet-stream"));
    ASSERT_TRUE(clientFor(*s).Post("/up", "ab", "application/octet-stream"));
    auto rec = s->requests();
    ASSERT_EQ(rec.size(), 2u);
    // Two uploads to the same path must not share or overwrite a file.
    EXPECT_NE(rec[0].bodyPath, rec[1].bodyPath);
    std::ifstream in(rec[0].bodyPath, std::ios::binary);
    std::stringstream spooled;
    spooled << in.rdbuf();
    EXPECT_EQ(spooled.str(), body);
    EXPECT_EQ(rec[0].body, "");
    EXPECT_EQ(rec[1].body, "ab");
    EXPECT_EQ(std::filesystem::file_size(rec[1].bodyPath), 2u);
    s->stop();
    std::filesystem::remove_all(dir);
}

TEST(HttpKitScripting, SlowReadWaitsOnTheClockBetweenPiecesOfTheBody) {
    // In place before the server starts, so the pauses between pieces wait on the virtual clock.
    testing_support::VirtualClockScope clock;
    auto s = Server::start();
    s->route("POST", "/up", Reply::text("read"));
    s->fault("POST", "/up", Fault::slowRead(1024, std::chrono::seconds(5)));
    auto reply = std::async(std::launch::async, [&] {
        return clientFor(*s).Post("/up", std::string(32 * 1024, 's'), "text/plain");
    });
    const auto start = platform::Clock::monotonic();
    size_t pauses = 0;
    // A zero timeout makes this a poll. The clock advances only when a deadline is pending, so
    // each step of five seconds ends a pause that has begun; otherwise the server's thread gets a
    // chance to go on.
    while (!s->waitForRequests(1, std::chrono::seconds(0))) {
        if (platform::Clock::pendingDeadlines() > 0) {
            platform::Clock::advance(std::chrono::seconds(5));
            ++pauses;
        } else {
            platform::Clock::settle();
        }
    }
    EXPECT_EQ(reply.get()->body, "read");
    EXPECT_GE(pauses, 1u);
    // Only the loop moves the clock, so the time passed must be five seconds for each pause
    // counted: 3 pauses make 15 seconds. The exact number of pauses is left open.
    EXPECT_EQ(platform::Clock::monotonic() - start, std::chrono::seconds(5) * pauses);
    EXPECT_EQ(s->requests().at(0).bodyLength, 32u * 1024);
}

TEST(HttpKitScripting, TheObserverSeesEachExchangeWithItsStatusAndReplyBody) {
    auto s = Server::start();
    s->route("GET", "/a", Reply::text("alpha", 201));
    s->route("GET", "/cut", Reply::text("never"));
    s->fault("GET", "/cut", Fault::reset());
    s->fault("GET", "/refused", Fault::statusCode(503));
    std::mutex mutex;
    std::vector<std::tuple<std::string, int, std::string>> seen;
    s->observe([&](const testing_http::RecordedRequest &r, int status, const std::string &body) {
        // The observer may be called on a server thread, so the list is locked here and again for
        // the checks.
        std::lock_guard lock(mutex);
        seen.emplace_back(r.path, status, body);
    });
    auto c = clientFor(*s);
    ASSERT_TRUE(c.Get("/a"));
    EXPECT_FALSE(c.Get("/cut"));
    ASSERT_TRUE(c.Get("/refused"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_tuple(std::string("/a"), 201, std::string("alpha")));
    // A reset exchange is still reported, with status 0 and no body: the route's "never" must not
    // show up.
    EXPECT_EQ(seen[1], std::make_tuple(std::string("/cut"), 0, std::string()));
    EXPECT_EQ(seen[2], std::make_tuple(std::string("/refused"), 503, std::string()));
}

} // namespace

namespace {

using testing_http::sendRaw;

TEST(HttpKitWire, HeadersAreRecordedInTheOrderTheClientSentThemOverPlainAndTLS) {
    auto plain = Server::start();
    plain->route("POST", "/h", Reply::text("ok"));
    // Written as raw bytes because httplib's client would sort the fields. The repeated name, the
    // mixed case and the padded value are there to be checked.
    const std::string reply =
        sendRaw(plain->port(), "POST /h HTTP/1.1\r\nZeta: 1\r\nHost: x\r\nalpha:  two words \r\nZeta: 3\r\n"
                               "Content-Length: 4\r\n\r\nbody");
    EXPECT_NE(reply.find("200"), std::string::npos) << reply;
    auto rec = plain->requests().at(0);
    EXPECT_TRUE(rec.headersInWireOrder);
    // Names keep their case, both Zeta fields stay in their places, and the spaces around "two
    // words" are trimmed.
    EXPECT_EQ(
        rec.headers,
        (testing_http::HeaderList{
            {"Zeta", "1"}, {"Host", "x"}, {"alpha", "two words"}, {"Zeta", "3"}, {"Content-Length", "4"}}));
    EXPECT_EQ(rec.body, "body");

    auto root = std::filesystem::temp_directory_path() / ("kit-wire-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("DEVICE_ROOT", root.c_str(), 1);
    Server::Options o;
    o.tls = true;
    auto tls = Server::start(o);
    tls->route("GET", "/t", Reply::text("secure"));
    httplib::SSLClient c("localhost", tls->port());
    c.set_ca_cert_path(tls->anchorPath().c_str());
    c.enable_server_certificate_verification(true);
    auto r = c.Get("/t", {{"B-Second", "2"}, {"A-First", "1"}});
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->body, "secure");
    auto secure = tls->requests().at(0);
    EXPECT_TRUE(secure.secure);
    ASSERT_TRUE(secure.headersInWireOrder);
    std::vector<std::string> names;
    for (const auto &[name, value] : secure.headers)
        names.push_back(name);
    // Compares two positions rather than the whole list, since the client adds fields of its own.
    EXPECT_LT(std::find(names.begin(), names.end(), "A-First") - names.begin(),
              std::find(names.begin(), names.end(), "B-Second") - names.begin())
        << "httplib's client sends its fields sorted; the record keeps that order";
    tls->stop();
    unsetenv("DEVICE_ROOT");
    std::filesystem::remove_all(root);
}

TEST(HttpKitWire, ABodyFileIsStreamedWholeAndAMissingOneCutsTheConnection) {
    auto folder = std::filesystem::temp_directory_path() / ("kit-file-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto path = (folder / "blob").string();
    // 786449 bytes: three blocks of 256 KiB and 17 more, so the last piece is a partial one.
    std::string content(3 * 256 * 1024 + 17, '\0');
    // The bytes run 3, 10, 17 and so on, taking all 256 values before repeating, so zeros and line
    // ends are covered and most misplaced pieces would show.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is served.
    std::ofstream(path, std::ios::binary) << content;

    auto s = Server::start();
    Reply fromFile;
    fromFile.headers = {{"Content-Type", "application/x-blob"}, {"X-Extra", "1"}};
    fromFile.bodyFile = path;
    s->route("GET", "/file", fromFile);
    Reply missing;
    missing.bodyFile = (folder / "absent").string();
    s->route("GET", "/missing", missing);
    auto c = clientFor(*s);
    auto r = c.Get("/file");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/x-blob");
    EXPECT_EQ(r->get_header_value("X-Extra"), "1");
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the whole binary
    // body.
    EXPECT_TRUE(r->body == content) << r->body.size();
    auto cut = c.Get("/missing");
    // The cut may reach the client as a failed request or as a reply without a body; both are
    // accepted.
    EXPECT_TRUE(!cut || cut->body.empty());
    s->stop();
    std::filesystem::remove_all(folder);
}

} // namespace

TEST(HttpKit, KeepAliveServesAClientsRequestsOnOneConnectionAndClosesACutOne) {
    auto closing = Server::start();
    closing->route("GET", "/x", Reply::text("ok"));
    // Without the keepAlive option the server closes after each reply, even for a client that asks
    // to keep the connection.
    auto once = clientFor(*closing);
    once.set_keep_alive(true);
    EXPECT_EQ(once.Get("/x")->get_header_value("Connection"), "close");

    Server::Options options;
    options.keepAlive = true;
    auto s = Server::start(options);
    s->route("GET", "/x", Reply::text("ok"));
    s->route("PUT", "/p", Reply::text("put"));
    s->fault("GET", "/cut", Fault::reset());
    auto c = clientFor(*s);
    c.set_keep_alive(true);
    // Three rounds of two make the six requests below. Each large PUT body must be read to its
    // end, or the next request on the same connection would start in the middle of it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.Get("/x")->body, "ok");
        EXPECT_EQ(c.Put("/p", std::string(100000, 'b'), "application/octet-stream")->body, "put");
    }
    EXPECT_EQ(s->connectionCount(), 1u);
    const auto requests = s->requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[5].body.size(), 100000u);
    EXPECT_TRUE(requests[5].header("Host")) << "each request's own head is recorded";

    EXPECT_FALSE(c.Get("/cut"));
    // The client recovers by connecting again, which makes the second connection.
    EXPECT_EQ(c.Get("/x")->body, "ok");
    EXPECT_EQ(s->connectionCount(), 2u) << "the cut connection is not used again";
    s->stop(); // the idle kept-alive connection does not hold it
}
