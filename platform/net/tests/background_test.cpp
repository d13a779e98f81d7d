// Background sessions: the spool survives a killed program, a later session with the same
// identifier gets every outcome, identifiers never repeat, and the spool is empty afterwards.
#include "net_fixture.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace net_test {
namespace {

using testing_http::Fault;
using testing_http::Reply;
using testing_http::Server;

// A child run of the background program; its output lines are read as they come.
class Child {
public:
    // Forks and runs the child program with its standard output joined to a pipe that line()
    // reads. The parent keeps only the read end.
    Child(const std::vector<std::string> &args) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            std::vector<char *> argv;
            static std::string program = NET_BACKGROUND_CHILD;
            argv.push_back(program.data());
            // execv wants mutable char pointers, hence the cast. The strings stay in place until
            // the program image is replaced.
            for (auto &a : const_cast<std::vector<std::string> &>(args))
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
            // from the test process, which would otherwise run or print twice.
            _exit(127);
        }
        // Without this the parent would hold a write end itself, and line() would block forever
        // after the child's death instead of seeing the end of the pipe.
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    // The child never exits by itself once it has started its upload, so it is killed here and
    // then waited for, which leaves no zombie.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_)
            fclose(out_);
    }
    // Blocks until the child prints a line, and returns an empty string when the pipe ends. A line
    // longer than 255 characters would come back in pieces.
    std::string line() {
        char buffer[256] = {};
        if (!fgets(buffer, sizeof buffer, out_))
            return {};
        std::string s(buffer);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    void killHard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Marks the child as reaped, so the destructor does not signal a process number that may
        // have been reused. The destructor's check for a positive number matters too: kill with -1
        // would address every process it may signal.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
};

// Records deliveries as text, such as "complete 7 201" or "complete 7 0 error", where 0 stands for
// no response. The tests wait on the promise before comparing the whole list.
class BackgroundDelegate : public URLSessionDelegate {
public:
    void didCompleteWithError(URLSession &, URLSessionTask &t, const std::optional<Error> &e) override {
        std::lock_guard lock(mutex);
        events.push_back("complete " + std::to_string(t.taskIdentifier()) + " " +
                         std::to_string(t.response() ? t.response()->statusCode() : 0) + (e ? " error" : ""));
    }
    void didFinishEventsForBackgroundURLSession(URLSession &) override {
        {
            std::lock_guard lock(mutex);
            events.push_back("finished events");
        }
        // Set after the last event is stored, so whoever wakes on the future sees the full list. A
        // promise can be set only once, so one delegate serves one round of background events.
        finished.set_value();
    }
    std::mutex mutex;
    std::vector<std::string> events;
    std::promise<void> finished;
};

// Sorted because directory order is unspecified. A directory that cannot be opened gives an empty
// list instead of an exception.
std::vector<std::string> spoolFiles(const std::filesystem::path &root, const std::string &id) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &f : std::filesystem::directory_iterator(root / "var/db/net/background" / id, ec))
        names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(NetTest, AKilledProgramsUploadsRestartInTheNextRunWithUniqueIdentifiers) {
    auto kit = Server::start();
    kit->route("PUT", "/upload", Reply::text("stored", 201));
    auto held = std::make_shared<testing_http::Release>();
    // Replies are held back until the release, so each child is killed while its upload is still
    // unanswered.
    kit->fault("PUT", "/upload", Fault::delayed(held));
    const auto body = root_ / "report.bin";
    std::ofstream(body, std::ios::binary) << std::string(300 * 1024, 'r');

    std::set<std::string> identifiers;
    for (int run = 1; run <= 3; ++run) {
        Child child({"start", "feedback", kit->url("/upload"), body.string()});
        identifiers.insert(child.line());
        // The count runs over all children: run 2 waits for the second arrival in total, run 3 for
        // the third. Killing earlier could leave a run whose request never reached the server.
        ASSERT_TRUE(held->waitForArrivals(run));
        child.killHard();
    }
    EXPECT_EQ(identifiers.size(), 3u) << "identifiers never repeat across restarts";
    EXPECT_EQ(pendingBackgroundSessions(), std::vector<std::string>{"feedback"});

    // Each later run reattached and restarted the earlier runs' uploads too, so the kit saw more
    // requests than runs, some cut by a kill; only what comes next must arrive whole.
    kit->clearFaults();
    held->release();
    // Taken before the new session exists, so requests cut short by the kills are left out of the
    // count of whole bodies below.
    const size_t before = kit->requestCount();
    auto delegate = std::make_shared<BackgroundDelegate>();
    auto session = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfiguration("feedback"), delegate);
    delegate->finished.get_future().get();
    // Three completions, one for each killed run, and the closing "finished events".
    ASSERT_EQ(delegate->events.size(), 4u);
    std::set<std::string> completed;
    for (size_t i = 0; i < 3; ++i) {
        const auto &e = delegate->events[i];
        // Comparing the last four characters also rules out an error, since a failed task's entry
        // ends in " error".
        EXPECT_EQ(e.substr(e.size() - 4), " 201") << e;
        // "complete " is 9 characters long, so the identifier starts at index 9: in "complete 7
        // 201" the next space is at 10, which gives a length of 1 and "7".
        completed.insert(e.substr(9, e.find(' ', 9) - 9));
    }
    EXPECT_EQ(completed, identifiers);
    EXPECT_EQ(delegate->events.back(), "finished events");
    const auto requests = kit->requests();
    EXPECT_EQ(std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                            [](const auto &r) { return r.bodyLength == 300u * 1024; }),
              3);
    EXPECT_TRUE(pendingBackgroundSessions().empty());
    // The records of the three tasks are gone, while these two files stay behind even when nothing
    // is pending.
    EXPECT_EQ(spoolFiles(root_, "feedback"), (std::vector<std::string>{"counter", "order"}));
}

TEST_F(NetTest, AnOutcomeReachedButNotDeliveredIsDeliveredToTheNextRun) {
    auto kit = Server::start();
    kit->route("PUT", "/upload", Reply::text("broken", 500));
    const auto body = root_ / "report.bin";
    std::ofstream(body, std::ios::binary) << "report";
    std::string id;
    {
        Child child({"finish", "portal", kit->url("/upload"), body.string()});
        id = child.line();
        // The child prints this only after it sees Completed, which completeTask sets after
        // writing the spool record. The kill at the end of this block therefore cannot lose the
        // outcome.
        ASSERT_EQ(child.line(), "completed");
    }
    auto delegate = std::make_shared<BackgroundDelegate>();
    auto session = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfiguration("portal"), delegate);
    delegate->finished.get_future().get();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"complete " + id + " 500", "finished events"}))
        << "a 500 reply completes without a transport error";
    EXPECT_EQ(kit->requestCount(), 1u) << "a finished upload is not sent again";
    EXPECT_EQ(spoolFiles(root_, "portal"), (std::vector<std::string>{"counter", "order"}));
}

TEST_F(NetTest, HeldEventsWaitForTheTestAndUnfinishedTasksCanBeCancelled) {
    auto kit = Server::start();
    kit->route("PUT", "/upload", Reply::text("ok"));
    kit->fault("PUT", "/stall", Fault::stall());
    auto delegate = std::make_shared<BackgroundDelegate>();
    auto session = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfiguration("held"), delegate);
    // Set before either task is resumed, so no completion can slip out to the delegate first.
    session->setEventsHeld(true);
    auto req = request(kit->url("/upload"));
    req.setHTTPMethod("PUT");
    auto done = session->uploadTaskWithRequestFromData(req, Data{'a'});
    auto stalling = request(kit->url("/stall"));
    stalling.setHTTPMethod("PUT");
    auto stuck = session->uploadTaskWithRequestFromData(stalling, Data{'b'});
    done->resume();
    stuck->resume();
    ASSERT_TRUE(kit->waitForRequests(2));
    // Completed is published before delivery is queued, so the state can be watched while the
    // events are held.
    while (done->state() != URLSessionTaskState::Completed)
        std::this_thread::yield();
    EXPECT_TRUE(delegate->events.empty()) << "held until the test releases them";
    EXPECT_EQ(session->unfinishedTasks().uploadTasks.size(), 2u) << "undelivered counts as unfinished";
    // The loop cancels both tasks, but the finished one has already ended and ignores it, so it
    // still reports 200 below. Only the stalled one ends with an error.
    for (auto &t : session->unfinishedTasks().uploadTasks)
        t->cancel();
    session->setEventsHeld(false);
    delegate->finished.get_future().get();
    // The finished upload comes first because its delivery was queued before the cancel. The
    // stalled one had no response, hence the status 0.
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"complete " + std::to_string(done->taskIdentifier()) + " 200",
                                        "complete " + std::to_string(stuck->taskIdentifier()) + " 0 error",
                                        "finished events"}));
    EXPECT_EQ(stuck->error()->code(), URLErrorCancelled);
}

} // namespace
} // namespace net_test
