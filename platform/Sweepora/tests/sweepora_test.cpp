// The purgeable-space service: registered callbacks answered over the service's name, a cancel that
// reaches a purge still running (in process and from sweepora-drive's second thread), refused
// registrations, and itemized purgeable space.
#include <Sweepora/Sweepora.h>
#include <Sweepora/client.h>

#include <foundation/files.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using namespace platform;

// A purge that waits until a cancel came, so the two are known to overlap.
// Its waits are on the platform clock, so a test may move (virtual) time while a purge waits.
struct Service {
    std::mutex mutex;
    // Signals a change of either flag below; both are guarded by the mutex and are not set back,
    // so a second purge on the same Service would return without waiting.
    ClockCondition changed;
    bool cancelled = false;
    bool purging = false;
    std::vector<std::string> calls;

    // The process's registry keeps a name once it is registered, so each test that registers
    // successfully uses a name of its own.
    int registerAs(const std::string &name) {
        return SweeporaRegisterCallbacks(
            name,
            [this](int32_t urgency) {
                record("purgeable " + std::to_string(urgency));
                // Only urgency 4 has something to purge, so an answer of 4096 shows that the
                // urgency travelled with the request.
                return urgency == 4 ? int64_t{4096} : 0;
            },
            [this](int64_t amount, int32_t urgency) {
                // Recorded before the lock is taken, because record() locks the same mutex, which
                // is not recursive. It also puts the purge in the list before a waiting test
                // learns of it.
                record("purge " + std::to_string(amount) + " " + std::to_string(urgency));
                std::unique_lock lock(mutex);
                purging = true;
                changed.notifyAll();
                changed.wait(lock, [&] { return cancelled; });
                // Half the amount, so the result differs from the request: 1000 gives 500 and 2048
                // gives 1024.
                return amount / 2;
            },
            [this] {
                // Recorded before the flag is set, so the list already holds the cancel when the
                // purge returns.
                record("cancel");
                std::lock_guard lock(mutex);
                cancelled = true;
                changed.notifyAll();
            },
            0);
    }
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Read under the lock: what orders it after the callbacks may be another process's answer.
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void waitUntilPurging() {
        std::unique_lock lock(mutex);
        // The predicate is checked first, so a purge that began before this call is not missed.
        changed.wait(lock, [&] { return purging; });
    }
};

class SweeporaTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(SweeporaTest, CallbacksAnswerOverTheNameAndACancelReachesARunningPurge) {
    Service service;
    ASSERT_EQ(service.registerAs("com.corvane.test.answers"), 0);
    Sweepora::Client client("com.corvane.test.answers");
    EXPECT_EQ(*client.purgeable(4), 4096);
    EXPECT_EQ(*client.purgeable(3), 0);

    // Starts as an error, so the later check passes only if the thread stored a successful answer.
    Result<int64_t> purged = Error();
    // The purge returns only after a cancel, so it needs a thread of its own; on the test's thread
    // it would block the cancel below.
    std::thread purger([&] { purged = client.purge(1000, 4); });
    service.waitUntilPurging();
    EXPECT_TRUE(client.cancel().ok());
    // The join must come before purged is read, since the other thread writes it.
    purger.join();
    ASSERT_TRUE(purged.ok());
    EXPECT_EQ(*purged, 500);
    EXPECT_EQ(service.recorded(),
              (std::vector<std::string>{"purgeable 4", "purgeable 3", "purge 1000 4", "cancel"}));
}

// The first three calls each have one bad argument, so each EINVAL belongs to one check. The last
// repeats a valid registration and is refused because the name is taken.
TEST_F(SweeporaTest, RegistrationsThatCannotBeAreRefused) {
    Service service;
    auto none = [](int32_t) { return int64_t{0}; };
    EXPECT_EQ(SweeporaRegisterCallbacks(
                  "", none, [](int64_t, int32_t) { return int64_t{0}; }, [] {}, 0),
              EINVAL);
    EXPECT_EQ(SweeporaRegisterCallbacks(
                  "com.corvane.test.reserved", none, [](int64_t, int32_t) { return int64_t{0}; }, [] {}, 1),
              EINVAL);
    EXPECT_EQ(SweeporaRegisterCallbacks(
                  "com.corvane.test.missing", none, nullptr, [] {}, 0),
              EINVAL);
    ASSERT_EQ(service.registerAs("com.corvane.test.twice"), 0);
    EXPECT_EQ(service.registerAs("com.corvane.test.twice"), EEXIST);
}

TEST_F(SweeporaTest, ANameNobodyServesFailsTheCall) {
    // Making the client reports no failure here; the absent service shows in the first call.
    Sweepora::Client client("com.corvane.test.nobody");
    auto bytes = client.purgeable(4);
    ASSERT_FALSE(bytes.ok());
    EXPECT_TRUE(bytes.error().is(Sweepora::kSweeporaErrorDomain, Sweepora::kSweeporaUnavailableError));
}

TEST_F(SweeporaTest, ItemizeAnswersTheServicesFiguresOrNothing) {
    // The service ignores these options, so the three answers below differ only by the file:
    // absent, unusable, then a dictionary with an integer total.
    Value options = Value::dictionary({{kSweeporaVolumeKey, "/private/var/"}});
    EXPECT_FALSE(SweeporaItemize(options).has_value());
    ASSERT_TRUE(files::createFolder("/var/db/sweepora").ok());
    ASSERT_TRUE(files::writeAtomically(kSweeporaItemizePath, std::string_view("not a list")).ok());
    EXPECT_FALSE(SweeporaItemize(options).has_value());
    auto bytes = plist::write(Value::dictionary({{kSweeporaTotalAvailableKey, 123456}}), plist::Format::XML);
    ASSERT_TRUE(files::writeAtomically(kSweeporaItemizePath, *bytes).ok());
    auto answer = SweeporaItemize(options);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)[kSweeporaTotalAvailableKey].asInt64(), 123456);
}

TEST_F(SweeporaTest, TheDriveCancelsFromItsSecondThreadWhileItsFirstWaitsForThePurge) {
    Service service;
    ASSERT_EQ(service.registerAs("com.corvane.test.drive"), 0);
    // The drive follows this test's clock: its second thread cancels once the test moves time on,
    // which it does only when the purge is running.
    std::string command = testing_support::PairedDevices::program("sweepora-drive") +
                          " --name com.corvane.test.drive --urgency 4 --purgeable --purge 2048"
                          " --thread 1 --sleep 10 --cancel 2>&1";
    // The command's 2>&1 folds the drive's error output into this pipe, so a failed check can
    // print it.
    FILE *p = ::popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    // Time must not move earlier: the second thread sleeps 10 seconds on this clock, and its
    // cancel could otherwise come before the purge.
    service.waitUntilPurging();
    Clock::advance(seconds(10));
    std::string out;
    char buffer[256];
    // Reads to the end of the output before pclose, so the drive can finish writing. A line longer
    // than the buffer arrives in pieces that join up again in out.
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_NE(out.find("purgeable 4096\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cancel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("purge 1024\n"), std::string::npos) << out;
    EXPECT_EQ(service.recorded(), (std::vector<std::string>{"purgeable 4", "purge 2048 4", "cancel"}));
}

} // namespace
