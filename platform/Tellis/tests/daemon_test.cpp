// The daemons as processes under their launchers: a phone daemon killed in the middle of a large
// file, a thousand payloads across an unlink, statistics and key rolls that survive a restart, and a
// wrong pairing key.
#include "harness.h"

#include <FarloRegistry/pairing_keys.h>
#include <FarloRegistry/registry.h>

#include <Tellis/delivery_stats.h>
#include <Tellis/key_rolling.h>

#include <foundation/files.h>
#include <foundation/notification_center.h>
#include <security/testing.h>

#include <testing/notification_recorder.h>

#include <xpc/event_stream.h>

#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <set>

using namespace tellis_test;
using namespace platform;
using Device = testing_support::PairedDevices::Device;

namespace {

// Exercises real daemon processes by killing them, cutting the link, replacing keys and limiting
// file sizes, then checks what the programs on both sides were told. The fixture opens a recorded
// service on each side once the devices are linked; tests act through the phone's service or a
// fault and poll with waitFor() until the recorders, the files under a device root or the logs
// show the outcome. Where a test claims that something happens exactly once, it lets the devices
// settle before counting, so a late duplicate is caught. Two further tests build their own
// harness, because their files and settings must be in place on the devices beforehand.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h_.linked());
        phone_ = h_.open(Side::Phone);
        wrist_ = h_.open(Side::Wrist);
    }
    std::string host(Side side, const std::string &devicePath) { return h_.root(side) + devicePath; }
    // The pid of the side's daemon (found by its executable and device root), or 0.
    pid_t daemonOf(Side side) {
        const std::string program = testing_support::PairedDevices::program("tellisd");
        const std::string wanted = "DEVICE_ROOT=" + h_.root(side);
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
            std::error_code ec;
            // Entries of /proc that are not processes give 0 from atoi and are skipped. A process
            // that has exited, or whose link cannot be read, gives an empty path and fails the
            // comparison as well.
            if (pid <= 0 || std::filesystem::read_symlink(entry.path() / "exe", ec).string() != program)
                continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The environment is a run of NUL-terminated strings. For "A=1\0B=2\0" the first entry
            // spans 0 to 3 and the next starts at 4. If the last one has no terminator, substr
            // takes the rest and the loop ends.
            for (size_t at = 0; at < environ.size();) {
                size_t end = environ.find('\0', at);
                if (environ.substr(at, end - at) == wanted)
                    return pid;
                at = end == std::string::npos ? environ.size() : end + 1;
            }
        }
        return 0;
    }
    // Writes pseudo-random content in blocks of 65,536 bytes, cutting the last one to fit. The
    // fixed seed gives the same bytes on each run. The device path is returned, not the host path,
    // as that is what the send call takes.
    std::string makeFile(const std::string &devicePath, size_t size) {
        std::ofstream out(host(Side::Phone, devicePath), std::ios::binary);
        std::mt19937 random(11);
        std::vector<uint32_t> block(16384);
        for (size_t done = 0; done < size;) {
            for (auto &w : block)
                w = random();
            size_t n = std::min(size - done, block.size() * 4);
            out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(n));
            done += n;
        }
        return devicePath;
    }
    std::vector<std::string> filesUnder(Side side, const std::string &devicePath) {
        std::vector<std::string> out;
        // With the error code, a folder that does not exist yields the end iterator and so an
        // empty list instead of an exception. An empty answer therefore means "no files", whether
        // or not the folder is there.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(host(side, devicePath), ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file())
                out.push_back(it->path().filename().string());
        return out;
    }
    // Turns the asynchronous call into a blocking one. The block runs on its own serial queue
    // while this thread polls, hence the mutex around the value. On a timeout the test is marked
    // failed and an empty Value is returned.
    Value statistics() {
        std::mutex mutex;
        std::optional<Value> stats;
        tellis::TellisGetDeliveryStatsWithCompletionBlock(Queue::serial("test.stats"), [&](const Value &v) {
            std::lock_guard lock(mutex);
            stats = v;
        });
        EXPECT_TRUE(h_.waitFor([&] {
            std::lock_guard lock(mutex);
            return stats.has_value();
        }));
        std::lock_guard lock(mutex);
        return stats.value_or(Value());
    }

    // Declared before the opened services so that it is destroyed after them; members go in
    // reverse order.
    DaemonHarness h_;
    Harness::Opened phone_;
    Harness::Opened wrist_;
};

} // namespace

TEST_F(DaemonTest, APhoneDaemonKilledInTheMiddleOfAFileFailsItOnceAndLeavesNoPartialFile) {
    // 64 MiB, which is 1,024 blocks of makeFile(), so the transfer is still under way when the
    // kill lands.
    std::string path = makeFile("/var/mobile/big.bin", 64u << 20);
    std::string identifier;
    Error error;
    ASSERT_TRUE(phone_.service->sendResourceAtURL(
        path, Value::dictionary(), {tellis::TellisDefaultPairedDevice}, 200, Value(), &identifier, &error));
    // Killed once the wrist has started on the file.
    ASSERT_TRUE(h_.waitFor([&] {
        return std::filesystem::exists(
            host(Side::Wrist, "/var/mobile/Library/Tellis/Staging/" + identifier + ".partial"));
    }));
    pid_t phoneDaemon = daemonOf(Side::Phone);
    // Guards the kill below: a pid of 0 would signal the test's own process group.
    ASSERT_GT(phoneDaemon, 0);
    ::kill(phoneDaemon, SIGKILL);
    phone_ = {}; // the sender goes too; its next client hears of the file

    // The wrist has to clear its partial file by itself, since the sending daemon was killed and
    // no client has been opened on the phone since.
    ASSERT_TRUE(
        h_.waitFor([&] { return filesUnder(Side::Wrist, "/var/mobile/Library/Tellis/Staging").empty(); }));
    auto next = h_.open(Side::Phone);
    ASSERT_TRUE(h_.waitFor([&] { return next.recorder->resultOf(identifier).has_value(); }));
    EXPECT_FALSE(next.recorder->resultOf(identifier)->success);
    EXPECT_EQ(next.recorder->resultOf(identifier)->error->code(), tellis::TellisErrorDaemonRestarted);
    // Staging was already empty; this checks that the cut-off file was not moved on as if it were
    // complete, and the next line that no program was told of it.
    EXPECT_TRUE(filesUnder(Side::Wrist, "/var/mobile/Library/Tellis/Incoming").empty());
    EXPECT_EQ(wrist_.recorder->count("resource"), 0u);

    // Sending the same file again shows that the interrupted transfer left nothing behind that
    // blocks a new one.
    ASSERT_TRUE(h_.linked());
    std::string again;
    ASSERT_TRUE(next.service->sendResourceAtURL(
        path, Value::dictionary(), {tellis::TellisDefaultPairedDevice}, 200, Value(), &again, &error));
    ASSERT_TRUE(h_.waitFor([&] { return next.recorder->resultOf(again).has_value(); }));
    EXPECT_TRUE(next.recorder->resultOf(again)->success);
    ASSERT_TRUE(h_.waitFor([&] { return wrist_.recorder->count("resource") == 1; }));
    // Comparing digests rather than sizes catches a file that was pieced together from parts of
    // the two attempts.
    auto digest = security::digestFile(security::DigestAlgorithm::SHA256, host(Side::Phone, path));
    EXPECT_EQ(wrist_.recorder->of("resource").front().digest, Recorder::hex(*digest));
    // After settling there must be two results: the failure of the first send and the success of
    // the second. A repeated failure would make it three.
    h_.settle();
    EXPECT_EQ(next.recorder->of("result").size(), 2u);
}

TEST_F(DaemonTest, AThousandPayloadsAcrossAnUnlinkEachGetOneResultAndEverySuccessArrivesOnceInOrder) {
    const std::string defaultRoot = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                    "/device-root-" + std::to_string(::getuid());
    // The folder may be left over from an earlier run, so its existence is noted now and compared
    // at the end instead of being required to be absent.
    const bool defaultRootBefore = std::filesystem::exists(defaultRoot);
    std::vector<std::string> ids;
    std::map<std::string, std::pair<int, int>> sent; // identifier -> (n, priority)
    const int priorities[] = {100, 200, 300};
    for (int n = 0; n < 1000; ++n) {
        // Payloads 0 to 399 go out before the cut, 400 to 699 while the phone is unlinked, and 700
        // to 999 after the relink. The loop does not wait for results, so the cut can also catch
        // earlier payloads on their way.
        if (n == 400)
            h_.fault(Side::Phone, Value::dictionary({{"fault", "unlink"}}));
        if (n == 700)
            h_.fault(Side::Phone, Value::dictionary({{"fault", "relink"}}));
        // The priority follows from n, so the receiving side can work it out again: n = 400 gives
        // 400 % 3 = 1, hence 200.
        int priority = priorities[n % 3];
        std::string id = Harness::sendMessage(phone_, Value::dictionary({{"n", n}}), priority);
        ASSERT_FALSE(id.empty());
        ids.push_back(id);
        sent[id] = {n, priority};
    }
    // Waits for at least 1,000 and then settles, so that surplus results have time to show up and
    // fail the checks on the counts.
    ASSERT_TRUE(h_.waitFor([&] { return phone_.recorder->count("result") >= 1000; }));
    h_.settle();
    std::map<std::string, int> results;
    std::set<int> succeeded;
    for (const auto &r : phone_.recorder->of("result")) {
        ++results[r.identifier];
        if (r.success)
            succeeded.insert(sent[r.identifier].first);
    }
    // Together with the loop below this proves one result per payload: 1,000 different
    // identifiers, each counted once.
    EXPECT_EQ(results.size(), 1000u);
    for (const auto &[id, count] : results)
        EXPECT_EQ(count, 1) << id;
    // A payload may arrive although its sender was told it failed, so the wrist can hold more
    // messages than there were successes.
    ASSERT_TRUE(h_.waitFor([&] { return wrist_.recorder->count("message") >= succeeded.size(); }));
    std::map<int, int> arrivals;
    std::map<int, int> lastOfPriority;
    for (const auto &m : wrist_.recorder->of("message")) {
        int n = static_cast<int>(m.body["n"].asInt64().value_or(-1));
        ++arrivals[n];
        int priority = priorities[n % 3];
        // Order is checked within one priority, as urgent traffic may overtake the rest. Receiving
        // 0, 1, 3 is fine, since 1 belongs to another priority; receiving 6 and then 3 is not. The
        // start value of -1 lets payload 0 pass.
        EXPECT_GT(n, lastOfPriority.count(priority) ? lastOfPriority[priority] : -1) << "out of order: " << n;
        lastOfPriority[priority] = n;
    }
    // A success that never arrived is inserted here with a count of 0 and fails the comparison.
    for (int n : succeeded)
        EXPECT_EQ(arrivals[n], 1) << n;
    // Covers the arrivals whose send was reported as failed: they may arrive, but not twice.
    for (const auto &[n, count] : arrivals)
        EXPECT_EQ(count, 1) << n;
    // Keeps the test from passing when nearly everything failed, which the loops above would
    // accept. 700 of the payloads are sent outside the unlinked stretch, so the bar of 500 leaves
    // room for those the cut catches.
    EXPECT_GT(succeeded.size(), 500u);
    EXPECT_EQ(std::filesystem::exists(defaultRoot), defaultRootBefore); // nothing outside the roots
}

TEST_F(DaemonTest, StatisticsCountWhatWasSentAndDeliveredAndSurviveARestart) {
    // Priority 300 is used twice so that its count of 2 cannot be mistaken for that of another
    // priority.
    for (int priority : {300, 300, 200, 100})
        Harness::sendMessage(phone_, Value::dictionary({{"pad", std::string(100, 'x')}}), priority);
    ASSERT_TRUE(h_.waitFor([&] { return phone_.recorder->count("result") == 4; }));
    Value stats = statistics();
    const Value &urgent = stats[tellis::kTellisUrgentMessagesStats][kService];
    EXPECT_EQ(urgent[tellis::kTellisStatMessageCount], Value(2));
    EXPECT_EQ(urgent[tellis::kTellisStatDeliveredMessageCount], Value(2));
    EXPECT_EQ(urgent[tellis::kTellisStatBytes], urgent[tellis::kTellisStatDeliveredBytes]);
    // Two payloads with 100 characters of padding each must come to more than 200 bytes once their
    // encoding is added.
    EXPECT_GT(urgent[tellis::kTellisStatBytes].asInt64().value_or(0), 200);
    EXPECT_EQ(stats[tellis::kTellisSyncMessagesStats][kService][tellis::kTellisStatMessageCount], Value(1));

    pid_t phoneDaemon = daemonOf(Side::Phone);
    ASSERT_GT(phoneDaemon, 0);
    ::kill(phoneDaemon, SIGTERM);
    // True as soon as the old process is gone, whether no daemon runs (pid 0) or a new one has
    // already taken its place.
    ASSERT_TRUE(h_.waitFor([&] { return daemonOf(Side::Phone) != phoneDaemon; }));
    EXPECT_EQ(statistics(), stats); // asking starts the daemon again, with its counters
}

TEST_F(DaemonTest, AKeyRollCompletesOnceAlsoAcrossARestartInTheMiddle) {
    // Lets this process read the pairing keys directly; the reset at the end gives the default
    // back for later tests.
    security::testkit::setAccessGroups(std::vector<std::string>{FarloRegistry::kPairingKeyAccessGroup});
    // Chooses the device whose registry is read, then switches back to the phone, which the rest
    // of the test expects to be current.
    auto pairingID = [&](Side side) {
        h_.devices().use(DaemonHarness::device(side));
        auto id = FarloRegistry::FRPairedDeviceRegistry::sharedInstance().pairingID();
        h_.devices().use(Device::Phone);
        return id.value_or("");
    };
    auto keyOf = [&](Side side, FarloRegistry::KeySlot slot) {
        // The identifier is fetched before the device is chosen, because pairingID() leaves the
        // phone current. The other way round, the wrist's key would be looked up on the phone.
        std::string id = pairingID(side);
        h_.devices().use(DaemonHarness::device(side));
        auto key = FarloRegistry::pairingKey(id, slot);
        h_.devices().use(Device::Phone);
        return key.valueOr({});
    };
    const Data before = keyOf(Side::Phone, FarloRegistry::KeySlot::Current);
    // A key that cannot be read comes back as empty data, and the later check that the key has
    // changed would then prove nothing.
    ASSERT_FALSE(before.empty());
    testing_support::NotificationRecorder completed(
        NotificationCenter::defaultCenter(), std::string(tellis::TellisKeyRollingCompleteNotification));

    // Held on the wrist: the phone proposes and waits; then the phone's daemon is killed.
    h_.fault(Side::Wrist, Value::dictionary({{"fault", "keyRoll"}, {"mode", "hold"}}));
    tellis::TellisSecurityKeyRollingRollKeys();
    // The file shows that the roll has been written to disk, so the kill falls after the proposal
    // and before its completion.
    ASSERT_TRUE(h_.waitFor([&] {
        return std::filesystem::exists(host(Side::Phone, "/var/mobile/Library/Tellis/keyroll.plist"));
    }));
    pid_t phoneDaemon = daemonOf(Side::Phone);
    ::kill(phoneDaemon, SIGKILL);
    // The wrist's own daemon was not killed, so its hold has to be lifted before the roll can go
    // on.
    h_.fault(Side::Wrist, Value::dictionary({{"fault", "keyRoll"}, {"mode", "run"}}));

    // The request is asked again of the next daemon, which carries the roll on from its file.
    ASSERT_TRUE(h_.waitAcrossRestart([&] {
        // The completion notification is delivered through this process's queues, so they are run
        // on every poll before the count is read.
        Queue::runUntilIdle();
        return completed.count(tellis::TellisKeyRollingCompleteNotification) == 1;
    }));
    // The roll is finished when both sides hold the same new key, the phone's next slot is empty
    // again and its progress file is gone.
    const Data phoneKey = keyOf(Side::Phone, FarloRegistry::KeySlot::Current);
    EXPECT_NE(phoneKey, before);
    EXPECT_EQ(keyOf(Side::Wrist, FarloRegistry::KeySlot::Current), phoneKey);
    EXPECT_TRUE(keyOf(Side::Phone, FarloRegistry::KeySlot::Next).empty());
    EXPECT_FALSE(std::filesystem::exists(host(Side::Phone, "/var/mobile/Library/Tellis/keyroll.plist")));
    h_.settle();
    // Gives a second completion the chance to arrive before the final count.
    Queue::runUntilIdle();
    EXPECT_EQ(completed.count(tellis::TellisKeyRollingCompleteNotification), 1u);

    // The devices still link with the new key.
    h_.unlink();
    h_.relink();
    std::string id = Harness::sendMessage(phone_, Value::dictionary({{"after", "roll"}}));
    ASSERT_TRUE(h_.waitFor([&] { return phone_.recorder->resultOf(id).has_value(); }));
    EXPECT_TRUE(phone_.recorder->resultOf(id)->success);
    security::testkit::reset();
}

TEST_F(DaemonTest, AWrongPairingKeyIsRefusedAndLogged) {
    security::testkit::setAccessGroups(std::vector<std::string>{FarloRegistry::kPairingKeyAccessGroup});
    // The link is cut first, so that the changed key is used by the next hello rather than left
    // unused beside a link that is already up.
    h_.unlink();
    h_.devices().use(Device::Wrist);
    auto id = FarloRegistry::FRPairedDeviceRegistry::sharedInstance().pairingID();
    ASSERT_TRUE(id);
    // Replaces the key on the wrist alone; the phone keeps the real one, so the two can no longer
    // prove the same key to each other.
    ASSERT_TRUE(FarloRegistry::setPairingKey(*id, FarloRegistry::KeySlot::Current, Data(32, 0x42)).ok());
    h_.devices().use(Device::Phone);
    security::testkit::reset();
    // The link is allowed again on both sides, but nothing waits for it to come up, since the
    // refusal is what the test is after.
    h_.fault(Side::Phone, Value::dictionary({{"fault", "relink"}}));
    h_.fault(Side::Wrist, Value::dictionary({{"fault", "relink"}}));
    auto logOf = [&](Side side) {
        // The log is read afresh on each poll, as the daemon keeps adding to it. A log that does
        // not exist yet reads as empty.
        std::ifstream in(host(side, "/var/log/system.log"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(h_.waitFor(
        [&] { return logOf(Side::Phone).find("without proof of the pairing key") != std::string::npos; }));
    h_.settle();
    auto devices = phone_.service->devices();
    // The wrist stays in the list as a paired device; a refused hello shows in its connected state
    // alone.
    ASSERT_FALSE(devices.empty());
    EXPECT_FALSE(devices.front().isConnected);
}

// Traffic for a service no program has open waits in the wrist's daemon, which announces it; the
// launcher starts the service's program by that launch event, and the program gets the payload and
// answers, and the phone's program its receipt.
TEST(DaemonLaunchEvent, APendingServicesProgramIsStartedByItsLaunchEvent) {
    const char *service = "com.corvane.private.tinsmel.ferrimond";
    std::string script;
    DaemonHarness h([&](testing_support::PairedDevices &devices) {
        // The script is named by its host path because it is passed as an argument to a program
        // started on the host.
        script = devices.root(Device::Wrist).hostPath("/var/mobile/peer.json");
        // The rule answers a payload of kind "message" with a job status, sent as a reply so that
        // it carries the identifier of the message it answers.
        devices.root(Device::Wrist).writeFile("/var/mobile/peer.json", R"({
            "services": ["com.corvane.private.tinsmel.ferrimond"],
            "rules": [{"match": {"kind": "message"},
                       "answer": {"body": {"messageType": "jobStatus", "status": 1}, "reply": true}}]})");
        // The one trigger registered here is the "<service>.pending" notification. The test opens
        // nothing on the wrist itself, so an answer shows that the notification started the
        // program.
        devices.addService(
            Device::Wrist, "wrist-peer.plist",
            Value::dictionary(
                {{"name", "wrist-peer"},
                 {"program", testing_support::PairedDevices::program("wrist-peer")},
                 {"arguments", Value::array({"--script", script})},
                 {"events",
                  Value::dictionary(
                      {{xpc::kNotifyMatchingStream,
                        Value::dictionary(
                            {{"pending", Value::dictionary(
                                             {{"Notification", std::string(service) + ".pending"}})}})}})}}));
    });
    auto phone = h.open(Side::Phone, service);
    // The acknowledgement option asks for a receipt from the receiving program, which is a
    // separate thing from its answer.
    std::string asked = Harness::sendMessage(
        phone, Value::dictionary({{"messageType", "initiateLogTransfer"}, {"logGroup", 10}}), 200,
        Value::dictionary({{tellis::TellisSendMessageOptionWantsClientAcknowledgementKey, true}}));
    // The answer and the receipt may come in either order, so both are waited for together.
    ASSERT_TRUE(h.waitFor(
        [&] { return phone.recorder->count("message") == 1 && phone.recorder->count("receipt") == 1; }));
    EXPECT_EQ(phone.recorder->of("message").front().context.incomingResponseIdentifier, asked);
    EXPECT_EQ(phone.recorder->of("receipt").front().identifier, asked);
    // The peer's own record shows that it was given the original payload, not merely that
    // something answered.
    std::string record =
        h.devices().root(Device::Wrist).readFile("/var/mobile/Library/WristPeer/payloads.jsonl");
    EXPECT_NE(record.find("initiateLogTransfer"), std::string::npos);
}

// A file over the daemon's "TellisMaxResourceBytes" is accepted and then fails; one within it goes.
TEST(DaemonLimits, AFileOverTheResourceLimitFails) {
    DaemonHarness h([](testing_support::PairedDevices &devices) {
        // The limit is set to 1,024 bytes in the phone's preferences. The files sit on either side
        // of it: 2,048 bytes is over, and exactly 1,024 must still pass, so the limit is
        // inclusive.
        devices.root(Device::Phone)
            .writeFile(
                "/var/mobile/Library/Preferences/com.corvane.tellisd.plist",
                std::string(*plist::writeXML(Value::dictionary({{tellis::TellisMaxResourceBytes, 1024}}))));
        devices.root(Device::Phone).writeFile("/var/mobile/big.log", std::string(2048, 'b'));
        devices.root(Device::Phone).writeFile("/var/mobile/small.log", std::string(1024, 's'));
    });
    auto phone = h.open(Side::Phone);
    std::string big, small;
    Error error;
    ASSERT_TRUE(phone.service->sendResourceAtURL("/var/mobile/big.log", Value::dictionary(),
                                                 {tellis::TellisDefaultPairedDevice}, 200, Value(), &big,
                                                 &error));
    ASSERT_TRUE(phone.service->sendResourceAtURL("/var/mobile/small.log", Value::dictionary(),
                                                 {tellis::TellisDefaultPairedDevice}, 200, Value(), &small,
                                                 &error));
    // The two results can come in either order, so they are looked up by identifier.
    ASSERT_TRUE(h.waitFor([&] { return phone.recorder->count("result") == 2; }));
    EXPECT_EQ(phone.recorder->resultOf(big)->error->code(), tellis::TellisErrorTooLarge);
    EXPECT_TRUE(phone.recorder->resultOf(small)->success);
}
