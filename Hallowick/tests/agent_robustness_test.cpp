// The agent under load as processes: bursts of pushes from eight threads against acknowledgements
// and clears from four clients, with the agent killed at random points and started again by the
// next connection. The defaults file must always parse, the acknowledged flag must never be set
// before any push was sent, and after the last push its notification is followed by a read of YES.
#include "process_fixture.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <random>
#include <thread>

using namespace hallowicktest;

namespace {

// Reads the defaults file again and again, judging every state it finds.
class FileWatch {
public:
    explicit FileWatch(const std::atomic<bool> &pushSent) : pushSent_(pushSent) {
        thread_ = std::thread([this] {
            while (!done_) {
                auto flags = flagsOnDisk();
                // Read after the file: a push sent only now cannot excuse what the file showed.
                const bool anyPush = pushSent_;
                ++reads_;
                if (!flags)
                    ++unparsable_;
                else if (flags->acknowledged && !anyPush)
                    ++acknowledgedBeforeAnyPush_;
                std::this_thread::yield();
            }
        });
    }
    ~FileWatch() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    uint64_t reads() const { return reads_; }
    uint64_t unparsable() const { return unparsable_; }
    uint64_t acknowledgedBeforeAnyPush() const { return acknowledgedBeforeAnyPush_; }

private:
    const std::atomic<bool> &pushSent_;
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> reads_{0}, unparsable_{0}, acknowledgedBeforeAnyPush_{0};
    std::thread thread_;
};

// The watcher program's notification count as it prints it.
class WatcherCount {
public:
    WatcherCount() : child_({AgentDevice::program("hallowick-client"), "watch"}) {
        ready_ = child_.readLine() == std::optional<std::string>("watching");
        thread_ = std::thread([this] {
            while (auto line = child_.readLine()) {
                std::lock_guard lock(mutex_);
                if (line->rfind("notification ", 0) == 0)
                    count_ = std::stoull(line->substr(13));
                changed_.notify_all();
            }
        });
    }
    ~WatcherCount() {
        child_.closeInput();
        thread_.join();
    }
    bool ready() const { return ready_; }
    uint64_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Until the count passes `count` (the watcher prints every notification as it comes).
    void waitBeyond(uint64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ > count; });
    }

private:
    ChildProgram child_;
    bool ready_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
    std::thread thread_;
};

// A client program fed commands a line at a time from its own thread until told to stop.
class ClientLoop {
public:
    ClientLoop(unsigned seed, const std::atomic<bool> &stop)
        : child_({AgentDevice::program("hallowick-client"), "-"}) {
        thread_ = std::thread([this, seed, &stop] {
            std::mt19937 random(seed);
            const char *commands[] = {"acknowledge", "clear", "get"};
            while (!stop) {
                if (!child_.writeLine(commands[random() % 3]) || !child_.readLine())
                    return;
                ++commands_;
            }
        });
    }
    ~ClientLoop() { finish(); }
    void finish() {
        if (thread_.joinable())
            thread_.join();
        child_.closeInput();
        (void)child_.wait();
    }
    uint64_t commands() const { return commands_; }

private:
    ChildProgram child_;
    std::atomic<uint64_t> commands_{0};
    std::thread thread_;
};

} // namespace

TEST_F(AgentProcessTest, BurstsKillsAndRestartsKeepTheFileWholeAndTheFlagsTrue) {
    std::mt19937 random(20260101);
    std::atomic<bool> pushSent{false};
    FileWatch file(pushSent);
    WatcherCount watcher;
    ASSERT_TRUE(watcher.ready());
    size_t kills = 0;
    // A kill at a random point of what runs; the agent is held for a virtual second or more first,
    // so that the launcher never takes the kills for a crash loop.
    auto killSometimes = [&] {
        if (random() % 2)
            return;
        Clock::advance(seconds(2));
        if (auto agent = device_.agentPid()) {
            ::kill(*agent, SIGKILL);
            EXPECT_EQ(device_.waitForAgentEnd(*agent), "was killed by signal 9");
            ++kills;
        }
    };

    // Without any push: acknowledgements and clears, kills and restarts.
    {
        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<ClientLoop>> clients;
        for (unsigned i = 0; i < 4; ++i)
            clients.push_back(std::make_unique<ClientLoop>(i, stop));
        for (int round = 0; round < 6; ++round) {
            ASSERT_EQ(client({"get"}).status, 0);
            killSometimes();
        }
        stop = true;
    }

    // Bursts from eight threads against the four clients, with kills between and during them.
    ChildProgram daemon({AgentDevice::program("push-standin"), "-"});
    {
        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<ClientLoop>> clients;
        for (unsigned i = 0; i < 4; ++i)
            clients.push_back(std::make_unique<ClientLoop>(10 + i, stop));
        for (int round = 0; round < 8; ++round) {
            ASSERT_TRUE(daemon.writeLine("wait-topics"));
            ASSERT_TRUE(daemon.readLine());
            pushSent = true;
            ASSERT_TRUE(daemon.writeLine("burst " + topic() + " 40 8"));
            if (random() % 2)
                killSometimes(); // while the burst may still be on its way
            ASSERT_TRUE(daemon.readLine());
            killSometimes();
        }
        stop = true;
        for (auto &c : clients) {
            c->finish();
            EXPECT_GT(c->commands(), 0u);
        }
    }

    // The last push: its notification comes, and a read after it finds the push unacknowledged.
    ASSERT_TRUE(daemon.writeLine("wait-topics"));
    ASSERT_TRUE(daemon.readLine());
    const uint64_t before = watcher.count();
    ASSERT_TRUE(daemon.writeLine("push " + topic()));
    ASSERT_EQ(daemon.readLine(), "ok");
    watcher.waitBeyond(before);
    EXPECT_EQ(client({"get"}).lines.at(0).rfind("unacknowledged YES, ", 0), 0u);

    daemon.closeInput();
    EXPECT_EQ(daemon.wait(), 0);
    file.stop();
    EXPECT_GT(file.reads(), 0u);
    EXPECT_EQ(file.unparsable(), 0u);
    EXPECT_EQ(file.acknowledgedBeforeAnyPush(), 0u);
    EXPECT_GT(kills, 0u);
    EXPECT_TRUE(flagsOnDisk());
    EXPECT_GT(watcher.count(), 1u);
}
