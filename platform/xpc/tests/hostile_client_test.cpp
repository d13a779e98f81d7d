// Listeners against clients that misbehave on purpose, each a real process: undecodable first frames,
// senders that are not the process identified at accept, and floods of idle connections.
#include "device_root.h"

#include <xpc/connection.h>
#include <xpc/interface.h>
#include <xpc/listener.h>

#include <foundation/log.h>
#include <foundation/plist.h>

#include <dirent.h>
#include <fstream>
#include <mutex>
#include <thread>

using namespace platform;
using namespace platform::xpc;

namespace {

// The count includes "." and ".." and the descriptor of the directory being read, so it is a few
// too high. That excess is the same in each call, so two counts can be compared, but a single one
// is not the exact number of open descriptors.
size_t openDescriptors() {
    size_t n = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    while (dir && ::readdir(dir))
        ++n;
    if (dir)
        ::closedir(dir);
    return n;
}

size_t threadCount() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoul(line.substr(8));
    return 0;
}

// However long a loaded machine takes; a condition that never comes fails after two minutes.
bool eventually(const std::function<bool()> &condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The condition is tested before the deadline, so one that already holds succeeds at once. It
    // runs again and again on the calling thread and must therefore be cheap to repeat and take
    // its own locks.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A service as the agents write theirs. Typed: each accepted client gets a typed wrapper kept until
// its invalidation. Plain: a request is answered only for a client holding the test entitlement, and
// refused (the connection cancelled) otherwise.
class Service {
public:
    enum class Kind { Typed, Plain };
    Service(const std::string &name, Kind kind, ListenerSettings settings = {}) {
        listener_ = Listener::create(name, Queue::serial("test.hostile"), settings).value();
        listener_->setEventHandler([this, kind](const ListenerEvent &event) {
            if (!event.connection)
                return;
            // Counted before the kind is looked at and before any frame is handled, so clients
            // whose first frame turns out to be bad are included.
            ++accepted_;
            if (kind == Kind::Typed)
                return acceptTyped(event.connection);
            // The connection stores this handler, so a strong reference inside it would be a cycle
            // that keeps the connection alive.
            std::weak_ptr<Connection> weak = event.connection;
            event.connection->setEventHandler([weak](const Event &e) {
                auto peer = weak.lock();
                if (!peer || !e.message() || !e.message()->wantsReply())
                    return;
                // A peer without an identity is treated like one without the entitlement: both are
                // cancelled and get no reply.
                if (peer->peer() && peer->peer()->hasEntitlement("com.corvane.test.allowed"))
                    (void)peer->reply(*e.message(), Message().setBool("granted", true));
                else
                    peer->cancel();
            });
            event.connection->resume();
        });
        listener_->resume();
    }
    ~Service() { listener_->cancel(); }
    size_t live() const {
        std::lock_guard lock(mutex_);
        return live_.size();
    }
    size_t accepted() const { return accepted_; }

private:
    void acceptTyped(const ConnectionRef &connection) {
        auto wrapped = InterfaceConnection::make(connection);
        wrapped->setExportedInterface(Interface::make("Hostile"));
        std::weak_ptr<InterfaceConnection> weak = wrapped;
        // Captures the wrapper weakly, because the wrapper stores this handler. While live_ still
        // holds the wrapper, lock() yields it and the matching entry is erased.
        wrapped->setInvalidationHandler([this, weak] {
            std::lock_guard lock(mutex_);
            std::erase_if(live_, [&](const auto &c) { return c == weak.lock(); });
        });
        {
            // The wrapper is listed before it is resumed. In the other order an invalidation could
            // run first, find nothing to erase, and leave a dead entry that keeps live() above
            // zero. The block releases the mutex before resume(), since the invalidation handler
            // takes it as well.
            std::lock_guard lock(mutex_);
            live_.push_back(wrapped);
        }
        wrapped->resume();
    }

    ListenerRef listener_;
    // Guards live_, which handlers change while the test thread reads its size; accepted_ is
    // atomic and needs no lock.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<InterfaceConnection>> live_;
    std::atomic<size_t> accepted_{0};
};

// The test client holding idle connections: started with a pipe on its standard input, which it
// waits on until the test closes it.
class IdleClients {
public:
    IdleClients(const std::string &program, const std::string &name, int count) {
        int in[2], out[2];
        // On failure pid_ and both descriptors stay -1, so ready() answers false and the
        // destructor has no child to wait for.
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        pid_ = ::fork();
        // The child closes its copies of the parent's ends. If it kept the write end of its own
        // input, it would never see end of file there. The exit code 127 is reached only when
        // execl fails.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(program.c_str(), program.c_str(), "idle", name.c_str(), std::to_string(count).c_str(),
                    nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    // The input has to be closed before the wait: the client stays until it sees that end of file,
    // so waiting first would block forever.
    ~IdleClients() {
        ::close(stdin_);
        ::close(stdout_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    // Whether every connection was made ("ready").
    bool ready() {
        // Reads at most 15 bytes into 16 zeroed ones, so the text is terminated. The read blocks
        // until the client prints something; if it exits without output, the read returns 0 and
        // the answer is false.
        char line[16] = {};
        return ::read(stdout_, line, sizeof(line) - 1) > 0 && std::string(line) == "ready\n";
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
};

// The log and the entitlements both live below root_, which is new for each test, so neither
// carries over from one test to the next.
class HostileClientTest : public xpctest::DeviceRootTest {
protected:
    std::string systemLog() {
        // Flushed first, so that lines logged just before are in the file when it is read.
        log::flushSystemLog();
        std::ifstream in(root_ / "var/log/system.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void writeEntitlements(const std::vector<std::string> &programs) {
        Value::Dictionary table;
        // Keys are canonical paths: where /bin is a link to /usr/bin, "/bin/cat" is entered as
        // "/usr/bin/cat".
        for (const auto &p : programs)
            table[std::filesystem::canonical(p).string()] =
                Value::dictionary({{"com.corvane.test.allowed", true}});
        std::filesystem::create_directories(root_ / "etc/xpc");
        auto bytes = plist::write(Value(table), plist::Format::XML).value();
        std::ofstream(root_ / "etc/xpc/entitlements.plist", std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ::chmod((root_ / "etc/xpc/entitlements.plist").c_str(), 0644);
    }
    // Returns the raw wait status, which callers pass through WEXITSTATUS. A failed spawn gives
    // -1, which reads as exit code 255 and so fails a check for 0.
    int run(const std::vector<std::string> &args) { return reap(spawn(args)); }
    // Runs the test client and answers what it printed.
    std::string output(const std::string &args) {
        std::string out;
        // The command goes through a shell, which splits the arguments at blanks.
        FILE *p = ::popen((program("xpc-test-client") + " " + args).c_str(), "r");
        char buffer[256];
        while (p && std::fgets(buffer, sizeof(buffer), p))
            out += buffer;
        if (p)
            ::pclose(p);
        return out;
    }
};

TEST_F(HostileClientTest, ClientsRefusedAtTheirFirstFrameLeaveNoDescriptorBehind) {
    Service service("test.hostile.frames", Service::Kind::Typed);
    // One well-behaved client first, so every lazily made part of the process exists.
    ASSERT_EQ(WEXITSTATUS(run({program("xpc-test-client"), "bad", "test.hostile.frames", "garbage", "1"})),
              0);
    // The baseline is taken only once the first client's wrapper is gone; its descriptors would
    // otherwise raise the count and could hide a leak.
    ASSERT_TRUE(eventually([&] { return service.live() == 0; }));
    const size_t before = openDescriptors();
    for (const char *kind : {"oversized", "truncated", "garbage", "array"}) {
        ASSERT_EQ(WEXITSTATUS(run({program("xpc-test-client"), "bad", "test.hostile.frames", kind, "200"})),
                  0)
            << kind;
        // Wrappers and descriptors are released after the client has exited, so both are polled. A
        // leak of one descriptor per client would leave about 200 more open after each round.
        EXPECT_TRUE(eventually([&] { return service.live() == 0 && openDescriptors() <= before; }))
            << kind << ": " << openDescriptors() << " descriptors open, " << before << " before, "
            << service.live() << " wrappers alive";
    }
    // One client to begin with, then four kinds of 200: 1 + 4 * 200 = 801. Each was accepted
    // before its frame was refused.
    EXPECT_EQ(service.accepted(), 801u);
}

TEST_F(HostileClientTest, AChildHandedTheSocketOfAProcessThatExecsAnEntitledProgramIsRefusedEveryTime) {
    // Only cat is entitled and the test client is not, so a single grant would mean that a sender
    // was taken for the program another process had become.
    writeEntitlements({"/bin/cat"});
    Service service("test.hostile.race", Service::Kind::Plain);
    EXPECT_EQ(output("race test.hostile.race 500"), "granted 0 of 500\n");
    // Each refusal names both processes.
    log::flushSystemLog();
    std::ifstream in(root_ / "var/log/system.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("on the connection of pid"), std::string::npos) << text.substr(0, 2000);
}

TEST_F(HostileClientTest, AnEntitledClientKeepsItsConnectionAcrossAnExecOfItselfOnly) {
    // Both programs get the entitlement, so the different exit codes below can't come from the
    // table.
    const std::string client = program("xpc-test-client"), twin = program("xpc-test-client-twin");
    writeEntitlements({client, twin});
    Service service("test.hostile.exec", Service::Kind::Plain);
    EXPECT_EQ(WEXITSTATUS(run({client, "exec", "test.hostile.exec", client})), 0);
    // The twin is entitled too, but it is another executable than the one identified at accept.
    EXPECT_EQ(WEXITSTATUS(run({client, "exec", "test.hostile.exec", twin})), 3);
}

TEST_F(HostileClientTest, IdleConnectionsTakeNoThreadAndEachUserIsCappedAtAccept) {
    ListenerSettings settings;
    settings.maximumConnectionsPerUser = 200;
    Service service("test.hostile.idle", Service::Kind::Typed, settings);
    {
        // Five connections start whatever threads the service needs before they are counted. The
        // end of the block closes the client and waits for its exit.
        IdleClients few(program("xpc-test-client"), "test.hostile.idle", 5);
        ASSERT_TRUE(few.ready());
        ASSERT_TRUE(eventually([&] { return service.accepted() == 5; }));
    }
    ASSERT_TRUE(eventually([&] { return service.live() == 0; }));
    const size_t threadsBefore = threadCount();
    // 230 attempts against a cap of 200 leave 30 to be refused. Refused ones never reach the event
    // handler, so accepted() ends at 5 + 200 = 205.
    IdleClients many(program("xpc-test-client"), "test.hostile.idle", 230);
    ASSERT_TRUE(many.ready());
    const std::string refusal = "holds 200 connections, the most allowed; refusing more from it";
    ASSERT_TRUE(eventually([&] { return systemLog().find(refusal) != std::string::npos; }));
    EXPECT_TRUE(eventually([&] { return service.accepted() == 5u + 200u && service.live() == 200u; }))
        << service.accepted() << " accepted, " << service.live() << " alive";
    // Leaves room for a few unrelated threads, while one thread per connection would add 200.
    EXPECT_LT(threadCount(), threadsBefore + 8) << "threads grew with the connections";
    const std::string text = systemLog();
    // The first and last occurrence coincide only if the text is there once, although 30
    // connections were refused.
    EXPECT_EQ(text.find(refusal), text.rfind(refusal)) << "logged once per user";
}

} // namespace
