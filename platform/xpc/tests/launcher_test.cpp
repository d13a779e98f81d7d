// xpclaunch end to end: a service started by its first connection, started again after it died, a
// launch event starting a stopped program and reaching it, a due activity starting its program, the
// crash-loop hold, a program run at load, xpcctl.
#include "device_root.h"
#include "inbox.h"

#include <xpc/activity.h>
#include <xpc/connection.h>
#include <xpc/event_stream.h>
#include <xpc/notify.h>
#include <xpc/probe.h>

#include <foundation/plist.h>

#include <testing/virtual_clock.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace platform;
using namespace platform::xpc;
using xpctest::Inbox;

namespace {

class LauncherTest : public xpctest::DeviceRootTest {
protected:
    void addService(const std::string &file, const Value &config) {
        auto dir = root_ / "etc/xpc/services";
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
        auto bytes = plist::write(config, plist::Format::XML);
        ASSERT_TRUE(bytes.ok());
        std::ofstream(dir / file, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
        ::chmod((dir / file).c_str(), 0644);
    }

    // Starts the launcher and waits until it listens (it logs "ready" once every socket is bound).
    void startLauncher() {
        std::filesystem::create_directories(root_ / "var/log");
        launcherLog_ = root_ / "var/log/xpclaunch.log";
        std::string command = program("xpclaunch");
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int log = ::open(launcherLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, 2);
            ::execl(command.c_str(), command.c_str(), nullptr);
            ::_exit(127);
        }
        children_.push_back(pid);
        launcher_ = pid;
        // However long a loaded machine takes: the wait ends with the line or with the launcher.
        bool exited = false;
        while (log().find("ready") == std::string::npos && !exited) {
            std::this_thread::yield();
            exited = ::waitpid(pid, nullptr, WNOHANG) == pid;
        }
        if (exited) {
            std::erase(children_, pid);
            launcher_ = 0;
        }
        ASSERT_FALSE(exited) << log();
    }
    std::string log() const {
        std::ifstream in(launcherLog_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    Value echoConfig(const std::string &service) {
        return Value::dictionary(
            {{"name", "echo"},
             {"program", program("xpc-echo-service")},
             {"arguments", Value::array({service})},
             {"services", Value::array({service})},
             {"events",
              Value::dictionary(
                  {{kNotifyMatchingStream,
                    Value::dictionary(
                        {{"Poke", Value::dictionary({{"Notification", "com.corvane.test.poke"}})}})}})}});
    }

    // The pids of the programs the launcher runs, one per line.
    std::string launchedPrograms() const {
        std::string out;
        FILE *p = ::popen(("pgrep -P " + std::to_string(launcher_)).c_str(), "r");
        char buffer[64];
        while (p && std::fgets(buffer, sizeof(buffer), p))
            out += buffer;
        if (p)
            ::pclose(p);
        return out;
    }

    void TearDown() override {
        // Asked to end, the launcher ends its programs first.
        if (launcher_ > 0) {
            ::kill(launcher_, SIGTERM);
            reap(launcher_);
        }
        DeviceRootTest::TearDown();
    }

    std::filesystem::path launcherLog_;
    pid_t launcher_ = 0;
};

Event ask(const ConnectionRef &connection, int64_t n) {
    return connection->sendWithReplySync(Message().setInt64("n", n));
}

// A resumed connection whose events nobody needs.
ConnectionRef openConnection(const std::string &name) {
    auto connection = Connection::create(name);
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    return connection;
}

// Registers for `name`, each post becoming one event of `inbox`; answers the token (0 on failure).
int registerInto(const std::string &name, const Inbox &inbox) {
    int token = 0;
    auto status = notify::registerDispatch(name, &token, Queue::serial("t"),
                                           [inbox](int) { inbox.push(Event::message(Message())); });
    EXPECT_EQ(status, notify::NOTIFY_STATUS_OK) << name;
    return status == notify::NOTIFY_STATUS_OK ? token : 0;
}

} // namespace

TEST_F(LauncherTest, FirstConnectionStartsTheServiceAndDeathRelaunchesIt) {
    addService("echo.plist", echoConfig("test.echo"));
    startLauncher();
    auto connection = Connection::create("test.echo");
    Inbox events;
    connection->setEventHandler(events.handler());
    connection->resume();
    Event first = ask(connection, 1);
    ASSERT_TRUE(first.message());
    EXPECT_EQ(first.message()->int64("n"), 1);

    // Kill the service the launcher started: the client is interrupted, and the next send starts it again.
    pid_t service = static_cast<pid_t>(std::atoi(launchedPrograms().c_str()));
    ASSERT_GT(service, 0);
    ::kill(service, SIGKILL);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.at(0).error(), ConnectionError::Interrupted);
    Event again = ask(connection, 2);
    ASSERT_TRUE(again.message());
    EXPECT_EQ(again.message()->int64("n"), 2);
    // The launcher says how each start went and how each run ended.
    EXPECT_NE(log().find("xpclaunch: started echo as pid " + std::to_string(service) + "\n"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("xpclaunch: echo (pid " + std::to_string(service) + ") was killed by signal 9\n"),
              std::string::npos)
        << log();
    EXPECT_TRUE(std::filesystem::exists(root_ / "var/log/echo.log"));

    // xpcctl talks to the same service.
    std::string command =
        "DEVICE_ROOT=" + root_.string() + " " + program("xpcctl") + " send test.echo '{\"a\":1}'";
    FILE *p = ::popen(command.c_str(), "r");
    char buffer[256] = {};
    ASSERT_TRUE(p);
    ASSERT_TRUE(std::fgets(buffer, sizeof(buffer), p));
    ::pclose(p);
    EXPECT_EQ(std::string(buffer), "{\"a\":1}\n");
}

TEST_F(LauncherTest, ProbeNeverStartsAServiceAndSeesItOnceItRuns) {
    addService("echo.plist", echoConfig("test.echo.probe"));
    startLauncher();
    // The launcher holds the socket, yet nothing serves the name until a connection starts it.
    EXPECT_FALSE(isServiceRunning("test.echo.probe"));
    EXPECT_FALSE(isServiceRunning("test.echo.probe"));
    EXPECT_EQ(launchedPrograms(), "");

    auto connection = openConnection("test.echo.probe");
    ASSERT_TRUE(ask(connection, 1).message());
    EXPECT_TRUE(isServiceRunning("test.echo.probe"));

    pid_t service = static_cast<pid_t>(std::atoi(launchedPrograms().c_str()));
    ASSERT_GT(service, 0);
    ::kill(service, SIGKILL);
    // Once the launcher has seen it end it is no longer served, and the probe leaves it stopped.
    while (!launchedPrograms().empty())
        std::this_thread::yield();
    EXPECT_FALSE(isServiceRunning("test.echo.probe"));
    EXPECT_EQ(launchedPrograms(), "");
}

TEST_F(LauncherTest, LaunchEventStartsTheStoppedProgramAndReachesIt) {
    addService("echo.plist", echoConfig("test.echo.events"));
    startLauncher();
    Inbox answered;
    int token = registerInto("xpc-echo-service.event.Poke", answered);
    ASSERT_NE(token, 0);
    ASSERT_EQ(notify::post("com.corvane.test.poke"), notify::NOTIFY_STATUS_OK);
    ASSERT_TRUE(answered.waitFor(1));
    (void)notify::cancel(token);
}

TEST_F(LauncherTest, ProgramThatKeepsDyingIsHeld) {
    addService("crash.plist", Value::dictionary({{"name", "crash"},
                                                 {"program", "/bin/false"},
                                                 {"services", Value::array({"test.crash"})}}));
    startLauncher();
    // One waiting client is enough: the launcher keeps starting the program while it is unserved.
    auto connection = openConnection("test.crash");
    ASSERT_TRUE(connection->send(Message()).ok());
    for (int i = 0; i < 200000 && log().find("held for 10 s") == std::string::npos; ++i)
        std::this_thread::yield();
    EXPECT_NE(log().find("crash exited within 1 s five times running; held for 10 s"), std::string::npos);
    EXPECT_NE(log().find(") exited with status 1\nxpclaunch: crash exited within 1 s"), std::string::npos)
        << log();
}

TEST_F(LauncherTest, ConfigurationWritableByOthersIsNotRun) {
    addService("echo.plist", echoConfig("test.echo.unsafe"));
    ::chmod((root_ / "etc/xpc/services/echo.plist").c_str(), 0666);
    startLauncher();
    auto connection = openConnection("test.echo.unsafe");
    EXPECT_EQ(ask(connection, 1).error(), ConnectionError::Invalid);
    EXPECT_NE(log().find("skipping"), std::string::npos);
}

TEST_F(LauncherTest, DueActivityStartsItsProgramWhichRunsItAtOnce) {
    testing_support::VirtualClockScope clock(Date{800000000});
    addService(
        "ticker.plist",
        Value::dictionary(
            {{"name", "ticker"},
             {"program", program("xpc-echo-service")},
             {"arguments", Value::array({"--activity", "test.tick", "test.echo.ticker"})},
             {"services", Value::array({"test.echo.ticker"})},
             {"activities",
              Value::dictionary(
                  {{"test.tick", Value::dictionary({{XPC_ACTIVITY_INTERVAL, XPC_ACTIVITY_INTERVAL_1_HOUR},
                                                    {XPC_ACTIVITY_GRACE_PERIOD, 600},
                                                    {XPC_ACTIVITY_REPEATING, true}})}})}}));
    startLauncher();
    Inbox ran;
    int token = registerInto("xpc-echo-service.activity.test.tick", ran);
    ASSERT_NE(token, 0);
    EXPECT_EQ(launchedPrograms(), ""); // nothing is due yet
    Clock::advance(seconds(3000));     // due 50 minutes after the launcher loaded it
    ASSERT_TRUE(ran.waitFor(1));
    auto last = Activities::lastRun("test.tick");
    ASSERT_TRUE(last);
    EXPECT_GE(last->secondsSinceReferenceDate, 800003000);
    (void)notify::cancel(token);
}

// Configurations may come before their programs: one whose program is missing is refused with a
// clear line and its name stays unknown, while a program serving two names (an agent and its push
// port) is started by a connection to either.
TEST_F(LauncherTest, MissingProgramIsRefusedAndEitherOfTwoServicesStartsItsProgram) {
    std::string missing = (root_ / "usr/libexec/SondexWiFi").string();
    addService("wifi.plist", Value::dictionary({{"name", "com.corvane.Sondex.WiFi"},
                                                {"program", missing},
                                                {"services", Value::array({"com.corvane.Sondex.WiFi"})}}));
    Value both = Value::array({"com.corvane.Hallowick", "com.corvane.Hallowick.Push"});
    addService("push.plist", Value::dictionary({{"name", "push"},
                                                {"program", program("xpc-echo-service")},
                                                {"arguments", both},
                                                {"services", both}}));
    startLauncher();
    EXPECT_NE(log().find("skipping " + (root_ / "etc/xpc/services/wifi.plist").string() + ": program " +
                         missing + " is missing or not executable"),
              std::string::npos)
        << log();
    auto extension = openConnection("com.corvane.Sondex.WiFi");
    EXPECT_EQ(ask(extension, 1).error(), ConnectionError::Invalid);

    auto port = openConnection("com.corvane.Hallowick.Push");
    EXPECT_EQ(ask(port, 2).message()->int64("n"), 2);
    auto agent = openConnection("com.corvane.Hallowick");
    EXPECT_EQ(ask(agent, 3).message()->int64("n"), 3);
    std::string launched = launchedPrograms();
    EXPECT_EQ(std::count(launched.begin(), launched.end(), '\n'), 1) << launched;
}

// A program marked "runAtLoad" runs before any client comes; one that is not waits for its first.
TEST_F(LauncherTest, RunAtLoadStartsItsProgramWithoutAClient) {
    Value atLoad = echoConfig("test.echo.atload");
    atLoad.set("name", "atload");
    atLoad.set("runAtLoad", true);
    addService("atload.plist", atLoad);
    addService("later.plist", echoConfig("test.echo.later"));
    startLauncher();
    std::string launched;
    for (int i = 0; i < 2000000 && (launched = launchedPrograms()).empty(); ++i)
        std::this_thread::yield();
    EXPECT_EQ(std::count(launched.begin(), launched.end(), '\n'), 1) << launched;
    // The program started at load serves its name (it got its socket).
    auto connection = openConnection("test.echo.atload");
    EXPECT_EQ(ask(connection, 4).message()->int64("n"), 4);
    launched = launchedPrograms();
    EXPECT_EQ(std::count(launched.begin(), launched.end(), '\n'), 1) << launched;
}

// A program kept alive runs again after it was killed, with no client asking; one that keeps dying
// is still held as a crash loop.
TEST_F(LauncherTest, KeepAliveStartsItsProgramAgainAfterEveryExitUnderTheHold) {
    Value kept = echoConfig("test.echo.kept");
    kept.set("name", "kept");
    kept.set("runAtLoad", true);
    kept.set("keepAlive", true);
    addService("kept.plist", kept);
    addService("dying.plist", Value::dictionary({{"name", "dying"},
                                                 {"program", "/bin/false"},
                                                 {"keepAlive", true},
                                                 {"services", Value::array({"test.dying"})}}));
    startLauncher();
    std::string first;
    for (int i = 0; i < 2000000 && first.empty(); ++i) {
        auto at = log().find("started kept as pid ");
        if (at != std::string::npos && log().find('\n', at) != std::string::npos)
            first = log().substr(at + 20, log().find('\n', at) - at - 20);
        std::this_thread::yield();
    }
    ASSERT_FALSE(first.empty()) << log();
    ::kill(std::stoi(first), SIGKILL);
    // Other programs' lines may come between the end and the new start.
    std::string ended = "xpclaunch: kept (pid " + first + ") was killed by signal 9\n";
    auto restarted = [&] {
        std::string text = log();
        auto at = text.find(ended);
        return at != std::string::npos && text.find("started kept as pid ", at) != std::string::npos;
    };
    for (int i = 0; i < 2000000 && !restarted(); ++i)
        std::this_thread::yield();
    EXPECT_TRUE(restarted()) << log();
    for (int i = 0; i < 2000000 && log().find("dying exited within 1 s five times running; held for 10 s") ==
                                       std::string::npos;
         ++i)
        std::this_thread::yield();
    EXPECT_NE(log().find("dying exited within 1 s five times running; held for 10 s"), std::string::npos);
    auto connection = openConnection("test.echo.kept");
    EXPECT_EQ(ask(connection, 5).message()->int64("n"), 5);
}

// The broker lives in the launcher: when the launcher is killed and started again, a process that
// registered before makes its registrations again and keeps receiving posts from other processes.
TEST_F(LauncherTest, RegistrationsAreMadeAgainWithARestartedBroker) {
    testing_support::VirtualClockScope clock(Date{800000000});
    startLauncher();
    Inbox fired;
    int token = registerInto("com.corvane.test.replay", fired);
    ASSERT_NE(token, 0);
    Inbox seen;
    uint64_t observer =
        distributed::addObserver("com.corvane.test.replay.dist", Queue::serial("d"),
                                 [seen](const std::string &, const std::string &object, const Value &) {
                                     seen.push(Event::message(Message().setString("object", object)));
                                 });
    uint64_t replays = notify::brokerReplayCount();

    ::kill(launcher_, SIGKILL);
    reap(launcher_);
    startLauncher();
    // Until the new broker answers, the registrations are tried again on the clock.
    for (int i = 0; i < 200000 && notify::brokerReplayCount() == replays; ++i) {
        Clock::advance(seconds(1));
        std::this_thread::yield();
    }
    ASSERT_GT(notify::brokerReplayCount(), replays);

    EXPECT_EQ(
        WEXITSTATUS(reap(spawn({program("xpc-echo-service"), "--notify", "com.corvane.test.replay", "7"}))),
        0);
    ASSERT_TRUE(fired.waitFor(1));
    uint64_t state = 0;
    ASSERT_EQ(notify::getState(token, &state), notify::NOTIFY_STATUS_OK);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(WEXITSTATUS(reap(spawn(
                  {program("xpc-echo-service"), "--distributed", "com.corvane.test.replay.dist", "again"}))),
              0);
    ASSERT_TRUE(seen.waitFor(1));
    EXPECT_EQ(*seen.at(0).message()->string("object"), "again");
    distributed::removeObserver(observer);
    EXPECT_EQ(notify::cancel(token), notify::NOTIFY_STATUS_OK);
}

TEST_F(LauncherTest, ServiceSocketsTakeTheModeTheirConfigurationStates) {
    auto config = [&](const std::string &service, std::optional<std::string> mode) {
        Value c = Value::dictionary({{"name", service},
                                     {"program", program("xpc-echo-service")},
                                     {"arguments", Value::array({service})},
                                     {"services", Value::array({service})}});
        if (mode)
            c.set("socketMode", *mode);
        return c;
    };
    addService("a.plist", config("test.mode.default", std::nullopt));
    addService("b.plist", config("test.mode.everyone", "0666"));
    addService("c.plist", config("test.mode.bad", "0777"));
    const mode_t previous = ::umask(0);
    startLauncher();
    ::umask(previous);
    auto modeOf = [&](const std::string &service) {
        struct stat st {};
        return ::stat((root_ / "run/xpc" / service).c_str(), &st) == 0 ? st.st_mode & 0777 : mode_t(-1);
    };
    EXPECT_EQ(modeOf("test.mode.default"), 0660u);
    EXPECT_EQ(modeOf("test.mode.everyone"), 0666u);
    EXPECT_EQ(modeOf("test.mode.bad"), mode_t(-1));
    EXPECT_NE(log().find("\"socketMode\" must be octal"), std::string::npos) << log();
}
