// Reply caps: a declared length over the cap fails before any body byte, an endless body fails as it
// passes the cap, each with one -1130; downloads and an unset cap are not bounded.
#include "net_fixture.h"

#include <net/url_connection.h>

#include <mutex>

namespace net_test {
namespace {

using testing_http::Fault;
using testing_http::Reply;
using testing_http::Server;

// Checks the length limits for data tasks, delegate tasks, downloads and run-loop connections
// against the same four replies: one of exactly the cap, one of three times the cap, one that
// declares far more than it and one that never ends. Session callbacks arrive on another thread,
// so those tests wait on a promise; a connection's callbacks run only while the test itself turns
// the run loop. To show that an ending comes once, tests let further work run after the end before
// they read what was recorded.
constexpr size_t kCap = 1 << 20;

// Records a task's delegate events in order and signals its completion.
class TaskRecorder : public URLSessionDelegate {
public:
    ResponseDisposition didReceiveResponse(URLSession &, URLSessionTask &,
                                           const HTTPURLResponse &r) override {
        add("response " + std::to_string(r.statusCode()));
        return ResponseDisposition::Allow;
    }
    void didReceiveData(URLSession &, URLSessionTask &, const Data &d) override {
        // Callbacks run on the session's thread while the test thread reads the totals, so both
        // sides take this lock.
        std::lock_guard lock(mutex);
        bytes += d.size();
    }
    void didCompleteWithError(URLSession &, URLSessionTask &, const std::optional<Error> &e) override {
        // Recorded before the promise is set, so a test woken by the promise finds the completion
        // in the list.
        add("complete " + std::to_string(e ? e->code() : 0));
        done.set_value();
    }
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }

    std::mutex mutex;
    std::vector<std::string> events;
    size_t bytes = 0;
    std::promise<void> done;
};

class ReplyCapTest : public NetTest {
protected:
    // The base set-up comes first: it creates the device root and clears host mappings before the
    // server and any session exist.
    void SetUp() override {
        NetTest::SetUp();
        kit = Server::start();
        kit->route("GET", "/small", Reply::text(std::string(kCap, 's')));
        kit->route("GET", "/endless", Reply::text(""));
        // The route supplies the status and headers, and the fault keeps the body going, so no
        // length is known in advance.
        kit->fault("GET", "/endless", Fault::endless());
        kit->route("GET", "/declared", Reply::text("head of a body that never ends"));
        // 200 << 20 is 209715200 bytes, 200 times kCap, so the headers alone are enough to reject
        // it.
        kit->fault("GET", "/declared", Fault::oversize(200u << 20));
        kit->route("GET", "/file", Reply::text(std::string(3 * kCap, 'f')));
    }
    // Sets only the reply cap, where 0 means none; the download limit keeps its default, which the
    // download tests depend on.
    static URLSessionRef session(size_t cap, std::shared_ptr<URLSessionDelegate> delegate = nullptr) {
        auto config = URLSessionConfiguration::ephemeralSessionConfiguration();
        config.maximumReplyLength = cap;
        return URLSession::sessionWithConfiguration(config, std::move(delegate));
    }
    std::unique_ptr<Server> kit;
};

TEST_F(ReplyCapTest, DataTasksEndWithOneReplyLengthErrorWhateverTheReplyClaims) {
    struct Case {
        const char *path;
        size_t cap;
        int64_t code;
        // A range, because how much of an endless body is handed over before the stop is not
        // fixed. Rows with a known result use the same number twice.
        size_t minimumBytes, maximumBytes;
    } cases[] = {
        {"/small", kCap, 0, kCap, kCap}, // exactly the cap is allowed
        {"/endless", kCap, URLErrorReplyLengthExceedsMaximum, 0, kCap},
        {"/declared", kCap, URLErrorReplyLengthExceedsMaximum, 0, 0},
        {"/file", 0, 0, 3 * kCap, 3 * kCap}, // 0: no cap
    };
    for (const auto &c : cases) {
        auto out = run(session(c.cap), request(kit->url(c.path)));
        EXPECT_EQ(out.code(), c.code) << c.path;
        EXPECT_GE(out.data.size(), c.minimumBytes) << c.path;
        EXPECT_LE(out.data.size(), c.maximumBytes) << c.path;
        // Successful rows have no error to dereference.
        if (c.code) {
            EXPECT_EQ(out.error->domain(), "QOBURLErrorDomain");
            EXPECT_NE(out.error->description().find("larger than the maximum"), std::string::npos)
                << out.error->description();
            EXPECT_TRUE(out.error->userInfo().count(kURLErrorFailingURLStringKey));
        }
    }
}

TEST_F(ReplyCapTest, TheDefaultCapStopsAnEndlessBody) {
    // 64 << 20 is 67108864 bytes. The value is read from the default configuration, while the run
    // below uses an ephemeral one with its cap untouched, so both kinds are covered.
    EXPECT_EQ(URLSessionConfiguration::defaultSessionConfiguration().maximumReplyLength, size_t(64) << 20);
    auto out =
        run(URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration()),
            request(kit->url("/endless")));
    EXPECT_EQ(out.code(), URLErrorReplyLengthExceedsMaximum);
    EXPECT_LE(out.data.size(), size_t(64) << 20);
}

TEST_F(ReplyCapTest, ADelegateSeesNoResponseForAnOversizeDeclarationAndOneCompletionEachWay) {
    for (const char *path : {"/declared", "/endless"}) {
        auto recorder = std::make_shared<TaskRecorder>();
        auto capped = session(kCap, recorder);
        auto task = capped->dataTaskWithRequest(request(kit->url(path)));
        task->resume();
        recorder->done.get_future().get();
        // A later task on the same queue proves nothing more of the first one is pending.
        run(session(kCap), request(kit->url("/small")));
        // The task has ended, but its recorder is still read under the lock that its callbacks
        // use.
        std::lock_guard lock(recorder->mutex);
        const std::vector<std::string> complete = {"complete " +
                                                   std::to_string(URLErrorReplyLengthExceedsMaximum)};
        // A declared length is judged before the response is handed on, so the delegate hears only
        // the completion. An endless body gives nothing to judge at that point, so the 200 is
        // delivered first and the error follows once the cap is passed.
        if (std::string(path) == "/declared") {
            EXPECT_EQ(recorder->events, complete);
            EXPECT_EQ(recorder->bytes, 0u);
        } else {
            EXPECT_EQ(recorder->events, (std::vector<std::string>{"response 200", complete[0]}));
            EXPECT_LE(recorder->bytes, kCap);
        }
        EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    }
}

TEST_F(ReplyCapTest, DownloadsToAFileAreNotCapped) {
    std::promise<std::pair<uintmax_t, int64_t>> done;
    // The reply cap is a third of the file's size, so a download that obeyed it would fail here.
    auto capped = session(kCap);
    auto task = capped->downloadTaskWithRequest(
        request(kit->url("/file")),
        [&](const std::optional<URL> &location, auto &, const std::optional<Error> &e) {
            std::error_code ec;
            // With an error code passed in, file_size does not throw on the session's thread. A
            // download without a location reports 0, which cannot match the expected 3 * kCap.
            const uintmax_t size = location ? std::filesystem::file_size(*location->filePath(), ec) : 0;
            done.set_value({size, e ? e->code() : 0});
        });
    task->resume();
    EXPECT_EQ(done.get_future().get(), (std::pair<uintmax_t, int64_t>{3 * kCap, 0}));
}

TEST_F(ReplyCapTest, ADownloadCapEndsTheDownloadWithOneReplyLengthErrorAndNoFile) {
    struct Case {
        const char *path;
        int64_t code;
    } cases[] = {{"/file", URLErrorReplyLengthExceedsMaximum},
                 {"/declared", URLErrorReplyLengthExceedsMaximum},
                 {"/small", 0}};
    for (const auto &c : cases) {
        auto config = URLSessionConfiguration::ephemeralSessionConfiguration();
        // This is the limit that applies to downloads. /small is exactly kCap bytes and passes,
        // /file is three times that and fails.
        config.maximumDownloadLength = kCap;
        auto capped = URLSession::sessionWithConfiguration(config);
        std::promise<std::pair<bool, int64_t>> done;
        int calls = 0;
        auto task = capped->downloadTaskWithRequest(
            request(kit->url(c.path)),
            [&](const std::optional<URL> &location, auto &, const std::optional<Error> &e) {
                // Counted before the promise is set, so the first call is already in the count
                // when the wait below returns.
                ++calls;
                done.set_value({location.has_value(), e ? e->code() : 0});
            });
        task->resume();
        // A file location and an error exclude each other: success expects {true, 0}, a stopped
        // download {false, code}.
        EXPECT_EQ(done.get_future().get(), (std::pair<bool, int64_t>{c.code == 0, c.code})) << c.path;
        run(session(kCap), request(kit->url("/small")));
        EXPECT_EQ(calls, 1) << c.path;
    }
    // Nothing of the stopped downloads stays in the device's temporary folder.
    size_t left = 0;
    // Each matching name adds 1. The finished /small download is covered too, so its temporary
    // name must also be gone by now.
    for (const auto &entry : std::filesystem::directory_iterator(root_ / "tmp"))
        left += entry.path().filename().string().starts_with("net-download-");
    EXPECT_EQ(left, 0u);
}

// A run-loop connection's delegate: its events in order, and the bytes it was given.
class ConnectionRecorder : public URLConnectionDelegate {
public:
    void didReceiveResponse(URLConnection &, const HTTPURLResponse &r) override {
        events.push_back("response " + std::to_string(r.statusCode()));
    }
    // Only the sum is kept, because the number of pieces a body arrives in varies and would spoil
    // an exact comparison of the events.
    void didReceiveData(URLConnection &, const Data &d) override { bytes += d.size(); }
    void connectionDidFinishLoading(URLConnection &) override {
        events.push_back("finished");
        done = true;
    }
    void didFailWithError(URLConnection &, const Error &e) override {
        events.push_back("failed " + std::to_string(e.code()));
        done = true;
    }
    std::vector<std::string> events;
    size_t bytes = 0;
    // Needs no lock: the callbacks run inside runInMode on the thread that tests this flag.
    bool done = false;
};

TEST_F(ReplyCapTest, ConnectionsFailOnceAtTheirCap) {
    const std::string failed = "failed " + std::to_string(URLErrorReplyLengthExceedsMaximum);
    struct Case {
        const char *path;
        std::vector<std::string> events;
    } cases[] = {
        {"/declared", {failed}},
        {"/endless", {"response 200", failed}},
        {"/small", {"response 200", "finished"}},
    };
    for (const auto &c : cases) {
        auto delegate = std::make_shared<ConnectionRecorder>();
        auto connection = URLConnection::connectionWithRequest(request(kit->url(c.path)), delegate);
        // The cap, and the run loop that will carry the callbacks, are in place before the
        // connection starts.
        connection->setMaximumReplyLength(kCap);
        connection->scheduleInRunLoop(RunLoop::current(), RunLoop::kDefaultMode);
        connection->start();
        // One pass may handle only part of the reply, so the loop goes on until the delegate sees
        // an end. The bound on passes turns a connection that never ends into a failed comparison
        // below, not an endless loop.
        for (int pass = 0; pass < 1000 && !delegate->done; ++pass)
            RunLoop::current().runInMode(RunLoop::kDefaultMode, seconds(5), true);
        // Anything queued after the end would run in this pass.
        RunLoop::current().runInMode(RunLoop::kDefaultMode, Duration::zero(), false);
        EXPECT_EQ(delegate->events, c.events) << c.path;
        EXPECT_LE(delegate->bytes, kCap) << c.path;
    }
}

} // namespace
} // namespace net_test
