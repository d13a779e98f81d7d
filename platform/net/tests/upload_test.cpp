// Uploads with a delegate: body-sent events, the order of events, and a server error that still
// completes the task without a transport error.
#include "net_fixture.h"

#include <fstream>
#include <mutex>

namespace net_test {
namespace {

using testing_http::Reply;
using testing_http::Server;

// Logs callbacks as text in arrival order, so a test can compare the whole sequence at once. The
// mutex guards events and body while callbacks run; the tests read both without it, but only after
// waiting on a promise that is set after the entries they check.
class RecordingDelegate : public URLSessionDelegate {
public:
    void didSendBodyData(URLSession &, URLSessionTask &, int64_t step, int64_t total,
                         int64_t expected) override {
        std::lock_guard lock(mutex);
        events.push_back("sent " + std::to_string(step) + " " + std::to_string(total) + "/" +
                         std::to_string(expected));
    }
    ResponseDisposition didReceiveResponse(URLSession &, URLSessionTask &,
                                           const HTTPURLResponse &r) override {
        std::lock_guard lock(mutex);
        events.push_back("response " + std::to_string(r.statusCode()));
        return ResponseDisposition::Allow;
    }
    void didReceiveData(URLSession &, URLSessionTask &, const Data &d) override {
        std::lock_guard lock(mutex);
        // Appends, because a response body may arrive in more than one piece.
        body.append(d.begin(), d.end());
    }
    void didCompleteWithError(URLSession &, URLSessionTask &, const std::optional<Error> &e) override {
        {
            std::lock_guard lock(mutex);
            events.push_back(e ? "failed " + std::to_string(e->code()) : std::string("completed"));
        }
        // Set after the last event is stored and the lock released, so the waiting test sees a
        // complete log. A promise can be set only once and a second completion would throw, so use
        // one delegate per task.
        done.set_value();
    }
    std::mutex mutex;
    std::vector<std::string> events;
    std::string body;
    std::promise<void> done;
};

TEST_F(NetTest, UploadsReportBodySentStepsAndAServerErrorIsNoTransportError) {
    auto kit = Server::start();
    kit->route("PUT", "/upload", Reply::text("broken", 500));
    const size_t size = 600 * 1024;
    const auto file = root_ / "payload";
    // The stream is a temporary that closes at the end of this statement, so the whole payload is
    // on disk before the upload opens it.
    std::ofstream(file, std::ios::binary) << std::string(size, 'p');

    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::ephemeralSessionConfiguration(), delegate);
    auto req = request(kit->url("/upload"));
    req.setHTTPMethod("PUT");
    auto task = session->uploadTaskWithRequestFromFile(req, file.string());
    task->resume();
    delegate->done.get_future().get();

    // Each entry holds the step, the running total and the expected size. The 614400 bytes go out
    // as two steps of 262144 and a rest of 614400 - 524288 = 90112.
    const std::vector<std::string> expected = {"sent 262144 262144/614400", "sent 262144 524288/614400",
                                               "sent 90112 614400/614400", "response 500", "completed"};
    EXPECT_EQ(delegate->events, expected);
    EXPECT_EQ(delegate->body, "broken");
    EXPECT_EQ(task->response()->statusCode(), 500);
    EXPECT_FALSE(task->error());
    EXPECT_EQ(kit->requests().at(0).bodyLength, size);
}

TEST_F(NetTest, InvalidatingCancelsUnfinishedTasksAndTellsTheDelegate) {
    struct Delegate : RecordingDelegate {
        void didBecomeInvalidWithError(URLSession &, const std::optional<Error> &) override {
            invalid.set_value();
        }
        std::promise<void> invalid;
    };
    auto kit = Server::start();
    kit->fault("GET", "/stall", testing_http::Fault::stall());
    auto delegate = std::make_shared<Delegate>();
    auto session = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::ephemeralSessionConfiguration(), delegate);
    auto task = session->dataTaskWithRequest(request(kit->url("/stall")));
    task->resume();
    // Waits until the server has seen the request, so the invalidation meets a task in flight and
    // not one still to be sent.
    ASSERT_TRUE(kit->waitForRequests(1));
    EXPECT_EQ(session->unfinishedTasks().dataTasks.size(), 1u);
    session->invalidateAndCancel();
    // The next check relies on the task's completion being delivered before this callback:
    // events.back() must already be the cancelled task's entry.
    delegate->invalid.get_future().get();
    EXPECT_EQ(delegate->events.back(), "failed -999");
    EXPECT_TRUE(session->unfinishedTasks().dataTasks.empty());
    // An invalidated session must refuse new tasks by throwing.
    EXPECT_THROW(session->dataTaskWithRequest(request(kit->url("/"))), platform::Exception);
}

TEST_F(NetTest, OneLiveBackgroundSessionPerIdentifier) {
    auto first = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfiguration("feedback"));
    try {
        URLSession::sessionWithConfiguration(
            URLSessionConfiguration::backgroundSessionConfiguration("feedback"));
        // FAIL() returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL() << "a second live session with one identifier";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.kind(), platform::kInvalidArgumentException);
    }
    // Drops the test's handle on the first session, after which the identifier must be free again.
    first.reset();
    EXPECT_NO_THROW(URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfiguration("feedback")));
}

} // namespace
} // namespace net_test
