// The daemon in process: its state file, settings, check-ins and application states, hang checks
// with their budget, and captures followed through their rounds into spool files and reports.
#include "fixture.h"

#include <kernel/debug_trace.h>

#include <testing/hang_report.h>

#include <sys/stat.h>
#include <unistd.h>

namespace stallmond_tests {

namespace {

using stallmond::CheckOutcome;

// The daemon starts on a state path that is already a symbolic link to another file. The link must
// be replaced by a regular file of full size, and the file it pointed at must keep its text, which
// shows that nothing was written through the link.
TEST_F(DaemonTest, StateFileIsRebuiltAndAPlantedLinkIsReplacedNotFollowed) {
    env_.root().writeFile("/var/tmp/target", "keep me");
    std::filesystem::create_symlink(env_.root().hostPath("/var/tmp/target"),
                                    env_.root().hostPath(stallmond::kStatePath));
    auto d = start();
    EXPECT_EQ(read("/var/tmp/target"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(env_.root().hostPath(stallmond::kStatePath)));
    std::string state = read(stallmond::kStatePath);
    ASSERT_EQ(state.size(), stallmond::kStateFileSize);
    uint32_t header[4];
    std::memcpy(header, state.data(), sizeof header);
    EXPECT_EQ(header[0], stallmond::kStateMagic);
    EXPECT_EQ(header[1], 1u);
    EXPECT_EQ(header[2], 0u);
    // The fourth header word is the number of entries, 131, the same limit the capacity test runs
    // into.
    EXPECT_EQ(header[3], 131u);
    int32_t pid;
    // Entries are 124 bytes long and begin after a 64-byte header, with the pid 88 bytes into
    // each. The last entry, index 130, therefore has its pid at 64 + 16120 + 88 = 16272. A pid of
    // -1 marks an entry as free, so a fresh table must hold it right up to its end.
    std::memcpy(&pid, state.data() + 64 + 130 * 124 + 88, 4);
    EXPECT_EQ(pid, -1);
    // Ends the first daemon before its file is overwritten. Without this, the assignment below
    // would build the second daemon while the first still existed, since the old one is destroyed
    // only after start() returns.
    d.reset();

    // An own longer file keeps its tail past 16384 bytes.
    std::string longer(20000, 'x');
    env_.root().writeFile(stallmond::kStatePath, longer);
    d = start();
    state = read(stallmond::kStatePath);
    ASSERT_EQ(state.size(), 20000u);
    EXPECT_EQ(state.substr(16384), std::string(20000 - 16384, 'x'));
    // Byte 100 lies inside the first entry (64 + 36), so the old 'x' there must have been cleared,
    // unlike the tail.
    EXPECT_EQ(state[100], '\0');
}

TEST_F(DaemonTest, PreferencesSetThresholdsPeriodAndSwitch) {
    // Setting up succeeds even without the switch: start() expects setUp() to return true, and the
    // daemon then stays disabled, with hang checks returning early.
    auto d = start(); // no switch
    EXPECT_TRUE(d->settings.disabled);
    EXPECT_TRUE(env_.log().contains("Stallmon is not enabled, ending tracking and exiting"));
    EXPECT_EQ(d->checkForHangs(), CheckOutcome::Disabled);

    // Only the run-loop duration is given, so the launch threshold must stay at 1200 and the
    // missing key be logged. Changes take effect when refreshPreferences() is called; the daemon
    // is not restarted.
    enable({{"StallmonDuration", platform::Value(500)}, {"StallmonReportPeriod", platform::Value(30)}});
    d->refreshPreferences();
    EXPECT_FALSE(d->settings.disabled);
    EXPECT_EQ(d->settings.runLoopThreshold, 500.0);
    EXPECT_EQ(d->settings.launchThreshold, 1200.0);
    EXPECT_TRUE(env_.log().contains("refreshPreferences: launchDuration missing"));
    // Periods are kept in clock ticks, 24000000 to a second. A setting of 30 is not taken: the
    // result is 86400000000 ticks, which is 3600 seconds. The next value up, 31, is accepted and
    // gives 31 × 24000000 = 744000000.
    EXPECT_EQ(d->settings.reportPeriod, 86400000000ull);
    setPreference("StallmonReportPeriod", platform::Value(31));
    d->refreshPreferences();
    EXPECT_EQ(d->settings.reportPeriod, 744000000ull);
    // 2^62 seconds times 24000000 does not fit in 64 bits. The period must stop at the largest
    // value rather than wrap round to a short one.
    setPreference("StallmonReportPeriod", platform::Value(int64_t{1} << 62));
    d->refreshPreferences();
    EXPECT_EQ(d->settings.reportPeriod, ~uint64_t{0});
    setPreference("StallmonLogLevel", platform::Value(3));
    d->refreshPreferences();
    // The log level is global to the process and not a part of the daemon's settings, which is why
    // the fixture's destructor puts it back to 0 for the next test.
    EXPECT_EQ(stallmond::logLevel(), 3);
}

TEST_F(DaemonTest, AnInternalInstallWritesItsDefaultsOnceAndReadsThemBack) {
    // The device properties have to be in place before start(), because the defaults are written
    // while the daemon sets itself up.
    env_.root().writeFile("/System/Library/Tessivo/DeviceProperties.plist",
                          R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>InternalBuild</key><true/></dict></plist>)");
    auto d = start();
    // Reads from the same domain, user and host that the fixture's setPreference() writes to, so
    // it sees what the daemon stored and not just what it holds in memory.
    auto value = [](const char *key) {
        return prefs::copyValue(key, stallmond::kPreferencesDomain, prefs::User::named("mobile"),
                                prefs::Host::any());
    };
    EXPECT_EQ(value("StallmonEnabled"), platform::Value(true));
    EXPECT_EQ(value("StallmonInternalSettingCreated"), platform::Value(true));
    EXPECT_EQ(value("StallmonDuration"), platform::Value(300.0));
    EXPECT_EQ(value("StallmonLaunchDuration"), platform::Value(1200.0));
    EXPECT_EQ(value("StallmonTakeFrostframes"), platform::Value(true));
    EXPECT_TRUE(d->settings.takeSnapshots);
    EXPECT_EQ(stallmond::logLevel(), 1);
    // The second start runs on the preferences the first one left behind. The number of "force
    // enabled" lines must not rise, and the daemon must still come up enabled, now from the stored
    // values.
    size_t forced = env_.log().count("checkPreferences: Internal install, force enabled.");
    d.reset();
    d = start();
    EXPECT_EQ(env_.log().count("checkPreferences: Internal install, force enabled."), forced);
    EXPECT_FALSE(d->settings.disabled);
}

TEST_F(DaemonTest, HeaderStringsWithAndWithoutTheCarrierBundle) {
    env_.root().writeFile(platform::process::kSystemVersionPath,
                          R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>ProductName</key><string>Corvane "OS"</string><key>ProductVersion</key><string>9\1</string>
<key>ProductBuildVersion</key><string>21A</string></dict></plist>)");
    env_.root().writeFile("/System/Library/Tessivo/DeviceProperties.plist",
                          R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>UniqueDeviceID</key><string>udid-1</string><key>InverseDeviceID</key><string>key-1</string></dict></plist>)");
    auto h = stallmond::buildHeaderStrings();
    // The first line is JSON, so the quotes and the backslash of the product name and version are
    // escaped. The plain text line below carries the same strings unescaped.
    EXPECT_EQ(h.firstLine, "{\"bug_type\":\"188\",\"os_version\":\"Corvane \\\"OS\\\" 9\\\\1 (21A)\"}\n");
    EXPECT_EQ(h.osVersionLine, "OS Version:          Corvane \"OS\" 9\\1 (21A)\n");
    // The device identifier is held back while the carrier bundle's folder does not exist.
    // Creating the empty folder is enough to bring it out in the second call below; the key line
    // does not depend on it.
    EXPECT_EQ(h.udidLine, "NO UDID\n");
    EXPECT_EQ(h.keyLine, "Faultledger Key:     key-1\n");
    EXPECT_EQ(h.machine, "TestPhone1,1");
    std::filesystem::create_directories(env_.root().hostPath(stallmond::kCarrierBundlePath));
    EXPECT_EQ(stallmond::buildHeaderStrings().udidLine, "UDID:                udid-1\n");
    // Lines past 100 bytes are cut on a character boundary, the newline kept.
    std::string cut = stallmond::cutLine("Hardware Model:      " + std::string(78, 'a') + "\xc3\xa9" + "\n");
    EXPECT_EQ(cut.size(), 100u);
    EXPECT_EQ(cut.substr(98), "a\n");
}

// Follows one entry from launching to watched, back to launching and finally to free. The steps
// build on each other: the entry, the list and the log lines left by one block are the starting
// point of the next, so moving a block changes what later ones check.
TEST_F(DaemonTest, CheckInsAndApplicationStatesMoveEntriesThroughTheirStates) {
    enable();
    auto d = start();
    FakeClient app(5001, "Mailbox");
    // A check-in matching no entry takes none.
    d->handleMessage(app.pid, app.checkIn());
    EXPECT_EQ(d->used(), 0u);
    EXPECT_TRUE(d->watchedList().empty());
    d->appStateChanged(foreground(app.pid, 8, 1)); // an extension
    EXPECT_EQ(d->used(), 0u);
    d->appStateChanged(foreground(app.pid));
    ASSERT_EQ(d->used(), 1u);
    EXPECT_EQ(d->entry(0).state, stallmond::kLaunching);
    EXPECT_EQ(d->watchedList(), std::vector<size_t>{0});
    // The time is written before the check-in because the daemon takes the entry's start time from
    // the first word of the client's memory when the message is handled.
    app.set(777);
    d->handleMessage(app.pid, app.checkIn());
    EXPECT_EQ(d->entry(0).state, stallmond::kRunLoopWatched);
    EXPECT_EQ(d->entry(0).startTime, 777u);
    d->handleMessage(app.pid, app.checkIn()); // keep-alive
    EXPECT_TRUE(env_.log().contains("Resume/unlock shared memory offer from pid 5001"));
    // A repeated check-in from the same pid must not leave a second mapping behind the first.
    EXPECT_EQ(d->liveMappings(), 1u);
    // Foreground again: launching once more, no second node.
    d->appStateChanged(foreground(app.pid));
    EXPECT_EQ(d->entry(0).state, stallmond::kLaunching);
    EXPECT_EQ(d->watchedList().size(), 1u);
    EXPECT_TRUE(env_.log().contains("WARNING: Mailbox(5001) was already being watched."));

    // A process of the same name cannot take the watched entry's memory.
    FakeClient twin(5002, "Mailbox");
    d->handleMessage(twin.pid, twin.checkIn());
    EXPECT_EQ(d->entry(0).pid, 5001);
    EXPECT_EQ(d->used(), 1u);

    // Missing or unusable memory stops the watching.
    platform::xpc::Message bare;
    bare.setInt64("command", 1);
    d->handleMessage(app.pid, bare);
    EXPECT_TRUE(env_.log().contains("Didn't get shmem from no longer watching 5001"));
    EXPECT_TRUE(d->watchedList().empty());
    // The failed check-in took the app off the list, so it is brought to the foreground again;
    // otherwise the next expectation of an empty list would hold without testing anything.
    d->appStateChanged(foreground(app.pid));
    // 16 bytes cannot hold the three 64-bit words that a client's memory carries, which take 24.
    auto small = platform::xpc::SharedMemory::create(16);
    ASSERT_TRUE(small.ok());
    platform::xpc::Message tiny;
    tiny.setInt64("command", 1).setSharedMemory("shmem", *small);
    d->handleMessage(app.pid, tiny);
    EXPECT_TRUE(env_.log().contains("Something wrong w/ shmem"));
    EXPECT_TRUE(d->watchedList().empty());

    // Odd commands and pids change nothing.
    platform::xpc::Message odd;
    // The command is the text "2" and not the integer 2, so it must not be taken for the stop
    // command sent further down.
    odd.setString("command", "2");
    d->handleMessage(app.pid, odd);
    d->handleMessage(0, app.checkIn());
    EXPECT_TRUE(env_.log().contains("0 is not a valid pid to watch"));
    d->appStateChanged(foreground(app.pid));
    platform::xpc::Message stop;
    stop.setInt64("command", 2);
    // A stop from a pid without an entry leaves the list alone. The same message from the watched
    // pid then takes the app off the list and frees its entry, setting the pid to -1.
    d->handleMessage(9999, stop);
    EXPECT_EQ(d->watchedList().size(), 1u);
    d->handleMessage(app.pid, stop);
    EXPECT_TRUE(d->watchedList().empty());
    EXPECT_EQ(d->entry(0).pid, -1);

    // Unprintable characters are watched as "~".
    FakeClient odder(5003, "bad\x01name");
    d->appStateChanged(foreground(odder.pid));
    // The name lands in entry 1 although entry 0 has just been freed: while the table has unused
    // room, a new client gets a fresh entry. The capacity test shows freed entries being reused
    // once the table is full.
    EXPECT_EQ(d->entry(1).nameText(), "bad~name");
}

TEST_F(DaemonTest, TheTableNeverGrowsPastItsCapacity) {
    enable();
    auto d = start();
    std::vector<std::unique_ptr<FakeClient>> clients;
    // 140 clients come to the foreground and there is room for 131, so the last nine are turned
    // away with a log line and the table stays as it is.
    for (int i = 0; i < 140; ++i) {
        clients.push_back(std::make_unique<FakeClient>(6000 + i, "app" + std::to_string(i)));
        d->appStateChanged(foreground(6000 + i));
    }
    EXPECT_EQ(d->used(), 131u);
    EXPECT_TRUE(env_.log().contains("Out of entries"));
    // One that goes to the background frees an entry the next new one reuses.
    d->appStateChanged(foreground(6000, 4));
    FakeClient late(7000, "late");
    d->appStateChanged(foreground(late.pid));
    EXPECT_EQ(d->entry(0).nameText(), "late");
}

TEST_F(DaemonTest, FourHangsGiveFourFilesAndTheBudgetComesBackAfterFifteenMinutes) {
    enable();
    auto d = start();
    // Without the capture thread a detected hang would stay marked as being taken, and
    // runCapture() would wait for an end that never comes.
    d->startCaptureThread();
    FakeClient app(5001, "Stuck");
    watch(*d, app);
    for (int hang = 0; hang < 4; ++hang) {
        app.set(platform::Clock::absoluteTime());
        platform::Clock::advance(std::chrono::milliseconds(400));
        ASSERT_EQ(d->checkForHangs(), CheckOutcome::Checked);
        ASSERT_EQ(d->settings.taking, 1);
        // A second check straight after the first shows the order of the tests. While reports
        // remain, the running capture is the answer; after the fourth hang the budget is already
        // spent, and that is reported first even though a capture is still under way.
        EXPECT_EQ(d->checkForHangs(), hang < 3 ? CheckOutcome::CaptureBusy : CheckOutcome::BudgetEmpty);
        // The run loop turns again before the first follow-up: one set each.
        runCapture(*d, [&](int) { app.set(platform::Clock::absoluteTime()); });
        platform::Clock::advance(platform::seconds(1)); // a file name of its own
    }
    EXPECT_EQ(files("/Library/Logs/Faultledger").size(), 4u);
    EXPECT_EQ(d->settings.reportsOk, 0u);
    app.set(platform::Clock::absoluteTime());
    platform::Clock::advance(std::chrono::milliseconds(400));
    EXPECT_EQ(d->checkForHangs(), CheckOutcome::BudgetEmpty);
    // Fifteen minutes bring back one report, not the full four. The app's run loop has not turned
    // since, so the check finds a hang at once and spends it.
    platform::Clock::advance(platform::seconds(15 * 60));
    EXPECT_EQ(d->checkForHangs(), CheckOutcome::Checked);
    EXPECT_TRUE(env_.log().contains("Replenish tokens from 0 to 1"));
    // Lets the capture just started come to its end, so that none is under way when the daemon is
    // destroyed.
    runCapture(*d, [&](int) { app.set(platform::Clock::absoluteTime()); });
}

TEST_F(DaemonTest, ARunLoopBeforeWaitingAndAQuickLaunchAreNoHangs) {
    enable();
    auto d = start();
    FakeClient idle(5001, "Idle");
    watch(*d, idle);
    // A run loop about to wait for events is idle, not stuck. Its last turn may lie any time back,
    // here well beyond the 400 ms that count as a hang in the other tests.
    idle.set(platform::Clock::absoluteTime(), platform::kRunLoopBeforeWaiting);
    FakeClient launching(5002, "Launching");
    d->appStateChanged(foreground(launching.pid));
    // 1100 ms is still under the launch threshold of 1200 ms.
    platform::Clock::advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(d->checkForHangs(), CheckOutcome::Checked);
    EXPECT_EQ(d->settings.taking, 0);
    // A launch first examined past 3 × its threshold says so.
    platform::Clock::advance(std::chrono::milliseconds(2600));
    EXPECT_EQ(d->checkForHangs(), CheckOutcome::Checked);
    EXPECT_EQ(d->settings.taking, 1);
    EXPECT_TRUE(d->launchHang);
    EXPECT_TRUE(env_.log().contains("indicates >3x the timeout"));
    // No capture thread runs in this test, so nothing else would clear the mark set by the check.
    d->settings.taking = 0;
}

TEST_F(DaemonTest, AHangThroughAllRoundsGivesFiveReportsWithOneIncident) {
    enable();
    auto d = start();
    d->startCaptureThread();
    FakeClient app(5001, "Stuck/One");
    watch(*d, app);
    platform::Clock::advance(std::chrono::milliseconds(400));
    ASSERT_EQ(d->checkForHangs(), CheckOutcome::Checked);
    // No callback is given, so the run loop never turns and the capture goes through all its
    // rounds: the first report and four follow-ups.
    runCapture(*d);
    auto reports = files("/Library/Logs/Faultledger");
    ASSERT_EQ(reports.size(), 5u) << testing::PrintToString(env_.log().texts());
    std::string incident;
    for (size_t n = 0; n < 5; ++n) {
        // The slash in the app's name becomes an underscore in the file name, where it would
        // otherwise separate folders. The report's text keeps it, as the reason line below shows.
        EXPECT_NE(reports[n].find("stacks+Stuck_One-hang-"), std::string::npos) << reports[n];
        // files() sorts the names, so the report at index n must be the one ending in its round
        // number, such as "-0.ips", which is six characters long.
        EXPECT_EQ(reports[n].substr(reports[n].size() - 6), "-" + std::to_string(n) + ".ips");
        std::string text = read("/Library/Logs/Faultledger/" + reports[n]);
        EXPECT_EQ(testing_support::checkHangReport(text, reports[n]), "");
        auto at = text.find("Incident Identifier: ");
        // The label is 21 characters long and the identifier after it 36. The one from the first
        // report must come back in the other four, which ties the five files to one hang.
        std::string id = text.substr(at + 21, 36);
        if (n == 0)
            incident = id;
        EXPECT_EQ(id, incident);
        EXPECT_NE(text.find(n == 0 ? "Reason:              Stallmon runloop timeout: +Stuck/One "
                                   : "Reason:              Stallmon Runloop continued hang: +Stuck/One "),
                  std::string::npos)
            << text;
        // 4242 is the pid in the fixture's scripted memory status and snapshot, not the watched
        // app's 5001: these lines come from the system's answers.
        EXPECT_NE(text.find("Frontmost process PID:    4242\n"), std::string::npos);
        EXPECT_NE(text.find("\nProcess 4242 stalldemo threads:\n"), std::string::npos);
    }
    // Spool files are only a stage on the way to the reports, and none may remain once the capture
    // is over.
    EXPECT_TRUE(files("/var/spool/stallmond").empty());
    EXPECT_TRUE(env_.log().contains("END HANG - loop exhausted"));
}

TEST_F(DaemonTest, WithSnapshotsOffAHangIsFollowedButNothingIsWritten) {
    enable({{"StallmonTakeFrostframes", platform::Value(false)}});
    auto d = start();
    d->startCaptureThread();
    FakeClient app(5001, "Stuck");
    watch(*d, app);
    platform::Clock::advance(std::chrono::milliseconds(400));
    ASSERT_EQ(d->checkForHangs(), CheckOutcome::Checked);
    // The callback runs before the clock moves on, so a time of "now" would already be old when
    // the follow-up looks. The time is therefore set 400 ms ahead.
    runCapture(*d, [&](int round) {
        if (round == 2) // turns again just as the second follow-up looks
            app.set(platform::Clock::absoluteTime() +
                    platform::Clock::durationToAbsolute(std::chrono::milliseconds(400)));
    });
    EXPECT_TRUE(files("/var/spool/stallmond").empty());
    EXPECT_TRUE(files("/Library/Logs/Faultledger").empty());
    EXPECT_TRUE(env_.log().contains("END HANG - run loop turned in"));
    // The source was never asked: with the setting off no snapshot is taken at all, rather than
    // taken and thrown away.
    EXPECT_TRUE(source_->calls().empty());
}

TEST_F(DaemonTest, AProcessGoneBeforeTheFirstSnapshotLeavesTheDaemonReady) {
    enable();
    auto d = start();
    d->startCaptureThread();
    FakeClient app(5001, "Gone");
    watch(*d, app);
    platform::Clock::advance(std::chrono::milliseconds(400));
    app.exitProcess(); // the hang check reads the table only; the capture then finds no process
    ASSERT_EQ(d->checkForHangs(), CheckOutcome::Checked);
    runCapture(*d);
    EXPECT_TRUE(env_.log().contains("frostframe main: process exited before frostframe was collected."));
    // The mark must be cleared on this early exit too. While it is set, later checks answer that a
    // capture is busy and no further hang would be followed.
    EXPECT_EQ(d->settings.taking, 0);
    EXPECT_TRUE(files("/var/spool/stallmond").empty());
}

TEST_F(DaemonTest, ANinthAppIsWatchedAndTheFourHourRefreshIsPosted) {
    enable();
    auto d = start();
    std::vector<std::unique_ptr<FakeClient>> clients;
    for (int i = 0; i < 9; ++i) {
        clients.push_back(std::make_unique<FakeClient>(5100 + i, "app" + std::to_string(i)));
        watch(*d, *clients.back());
        // Every app is made idle first, and then only the oldest is set running again, so that a
        // single one of the nine can be found hung.
        clients.back()->set(platform::Clock::absoluteTime(), platform::kRunLoopBeforeWaiting);
    }
    clients[0]->set(platform::Clock::absoluteTime()); // the oldest, ninth in the list
    platform::Clock::advance(platform::seconds(4 * 3600 + 1));
    ASSERT_EQ(d->checkForHangs(), CheckOutcome::Checked);
    // The first app to come to the foreground holds entry 0. Finding it shows that the check walks
    // the list to its ninth node and does not stop after eight.
    EXPECT_EQ(d->hangIndex, 0);
    EXPECT_TRUE(env_.log().contains("force refresh preferences!"));
    d->settings.taking = 0;
}

TEST_F(DaemonTest, TraceMarksEveryCheckWithItsOutcome) {
    auto d = start();
    size_t before = kernel::tracePoints().size();
    // The daemon was not enabled, so this check ends early. It must still leave at least two trace
    // points, the last of which carries the outcome, 3, as its first argument.
    d->checkForHangs();
    auto points = kernel::tracePoints();
    ASSERT_GE(points.size(), before + 2);
    EXPECT_EQ(points.back().code, 0x24222216u);
    EXPECT_EQ(points.back().arguments[0], 3u);
}

} // namespace

} // namespace stallmond_tests

namespace stallmond_tests {

namespace {

TEST_F(DaemonTest, ALaunchHangIsFollowedUntilTheAppChecksIn) {
    enable();
    auto d = start();
    d->startCaptureThread();
    FakeClient app(5001, "Slow");
    // The app does not check in yet, so the daemon has none of its memory to look at and judges
    // the launch by elapsed time: 1300 ms against a threshold of 1200.
    app.set(0);
    d->appStateChanged(foreground(app.pid));
    platform::Clock::advance(std::chrono::milliseconds(1300));
    ASSERT_EQ(d->checkForHangs(), stallmond::CheckOutcome::Checked);
    EXPECT_TRUE(d->launchHang);
    runCapture(*d, [&](int round) {
        if (round == 2) { // checks in, its run loop turning as the second follow-up looks
            app.set(platform::Clock::absoluteTime() +
                    platform::Clock::durationToAbsolute(std::chrono::milliseconds(400)));
            // The check-in comes after the new time is written, because the daemon reads that
            // memory when it handles the message. From here on the capture can see the run loop
            // turn and end the hang.
            d->handleMessage(app.pid, app.checkIn());
        }
    });
    EXPECT_TRUE(env_.log().contains("END HANG - run loop turned in"));
    auto reports = files("/Library/Logs/Faultledger");
    // One report for the hang itself and one for the first follow-up; the second follow-up sees
    // the run loop turn and adds none.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("stacks+Slow-launch-hang-"), std::string::npos);
    std::string second = read("/Library/Logs/Faultledger/" + reports[1]);
    EXPECT_NE(second.find("Exception Code:      0x01badbad\n"), std::string::npos);
    // The follow-up keeps the launch wording, whereas the follow-ups of a run-loop hang say
    // "continued hang".
    EXPECT_NE(second.find("Reason:              Stallmon launch hang: +Slow "), std::string::npos) << second;
}

} // namespace

} // namespace stallmond_tests
