/*
 * Keeps the table of watched apps, mirrored in a mapped state file, and the settings that steer
 * the checks. A foreground event gives an app an entry and starts its launch clock; the app's own
 * message then brings shared memory and moves the entry on to run-loop watching; a stop message, a
 * disconnect or leaving the foreground frees it. mutex_ guards entries_, watched_, mappings_ and
 * foreground_, so a method that locks it must not be called by one that holds it. setUp comes
 * first, as it opens the state file and loads the preferences.
 */
#include <stallmond/converter.h>
#include <stallmond/daemon.h>
#include <stallmond/log.h>

#include <Tallyhold/analytics.h>
#include <Tessivo/device_property.h>
#include <kernel/debug_trace.h>
#include <kernel/memory_status.h>
#include <kernel/thread_policy.h>

#include <xpc/notify.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/preferences.h>
#include <foundation/process.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stallmond {

namespace prefs = platform::preferences;

namespace {

std::optional<platform::Value> preference(const char *key) {
    return prefs::copyValue(key, kPreferencesDomain, prefs::User::named("mobile"), prefs::Host::any());
}

void setPreference(const char *key, platform::Value value) {
    (void)prefs::setValue(key, std::move(value), kPreferencesDomain, prefs::User::named("mobile"),
                          prefs::Host::any());
}

void synchronize() {
    prefs::synchronize(kPreferencesDomain, prefs::User::named("mobile"), prefs::Host::any());
}

} // namespace

// Gives the form of a name that the table is searched by: at most 31 bytes, with non-printing
// bytes turned into tildes, so "Foo" plus a newline becomes "Foo~". For an unknown pid or an empty
// name it gives nullopt, and both event handlers then return.
std::optional<std::string> processName(pid_t pid) {
    auto name = platform::process::nameForPid(pid);
    if (!name || name->empty())
        return std::nullopt;
    std::string out = name->substr(0, 31);
    for (char &c : out)
        if (!std::isprint(static_cast<unsigned char>(c)))
            c = '~';
    return out;
}

// Joins names for use in a file name, so {"a/b", "c"} gives "+a_b+c"; a slash would start a new
// path component. It stops at the first name that would pass 200 bytes, and counts that one and
// those after it in an ending such as "+3 more", which comes on top of the 200.
std::string listForFileName(const std::vector<std::string> &names) {
    std::string out;
    size_t shown = 0;
    for (const auto &name : names) {
        std::string part("+");
        part += name;
        std::replace(part.begin(), part.end(), '/', '_');
        if (out.size() + part.size() > 200)
            break;
        out += part;
        ++shown;
    }
    if (shown < names.size())
        out.append("+").append(std::to_string(names.size() - shown)).append(" more");
    return out;
}

void applyThreadPriority() {
    // First-in-first-out stays unapplied (kernel/thread_policy.h); the cap is asked for.
    (void)kernel::setThreadPolicy(kernel::kPolicyFIFO, 46);
    // One flag per thread, so a lasting failure is logged once for the thread and not at each
    // check. The call returns the error number itself.
    thread_local bool said = false;
    if (int error = kernel::proc_setthread_cpupercent(70, 30); error != 0 && !said) {
        said = true;
        logAlways(textf("proc_setthread_cpupercent() failed: error: %s", std::strerror(error)));
    }
}

Daemon::Daemon() {
    convert = [] { convertSpoolFolder(); };
}

Daemon::~Daemon() {
    if (captureThread_.joinable()) {
        // The flag must be set before the release, so that the thread finds it on waking. Joining
        // before the unmapping keeps the thread from using state_ after it is gone.
        stopping_ = true;
        wake_.release();
        captureThread_.join();
    }
    if (state_)
        ::munmap(state_, kStateFileSize);
}

// Returns false only when the state file cannot be opened; trouble with the spool folder is logged
// and start-up goes on. The internal flag is read before the preferences because it picks the way
// they are loaded.
bool Daemon::setUp() {
    state_ = openStateFile();
    if (!state_)
        return false;
    // The spool folder must be a folder of ours; anything else standing there goes.
    if (auto spool = platform::device::hostPath(kSpoolFolder, platform::device::FollowLast::No); spool.ok()) {
        // The trailing slash has to go: lstat on "/x/" follows a link named x to its folder, while
        // "/x" shows the link itself, which is then unlinked.
        std::string path = spool->back() == '/' ? spool->substr(0, spool->size() - 1) : *spool;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            ::unlink(path.c_str());
        (void)platform::files::createFolder("/var/spool", true);
        if (::lstat(path.c_str(), &st) != 0 && ::mkdir(path.c_str(), 0755) != 0)
            logAlways(textf("Cannot create spool directory - %s - continuing anyway.", std::strerror(errno)));
        else if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            logAlways(textf("Spool directory %s is not ours - continuing anyway.", kSpoolFolder));
    }
    recoverLeftovers();
    auto internal = Tessivo::deviceProperty("InternalBuild");
    settings.internal = internal && internal->asBool().value_or(false);
    synchronize();
    logAlways("check Preferences - is this an internal device?");
    if (settings.internal)
        checkPreferences();
    else
        refreshPreferences();
    synchronize();
    applyThreadPriority();
    headers_ = buildHeaderStrings();
    return true;
}

// The Created marker makes the seeding a one-time act: once it is stored as true, a later
// StallmonEnabled of false is left alone at the next start. The thresholds are written out here,
// not read in.
void Daemon::checkPreferences() {
    auto created = preference("StallmonInternalSettingCreated");
    if (!created || !prefs::readBoolean(*created).value_or(false)) {
        setPreference("StallmonEnabled", platform::Value(true));
        logAlways("checkPreferences: Internal install, force enabled.");
        setPreference("StallmonInternalSettingCreated", platform::Value(true));
        setPreference("StallmonDuration", platform::Value(settings.runLoopThreshold.load()));
        setPreference("StallmonLaunchDuration", platform::Value(settings.launchThreshold.load()));
    }
    auto take = preference("StallmonTakeFrostframes");
    if (!take) {
        settings.takeSnapshots = true;
        setPreference("StallmonTakeFrostframes", platform::Value(true));
    } else {
        settings.takeSnapshots = prefs::readBoolean(*take).value_or(false);
    }
    setLogLevel(1);
    if (auto level = preference("StallmonLogLevel")) {
        setLogLevel(static_cast<int>(prefs::readInteger(*level).value_or(0)));
        logAlways(textf("checkPreferences: override StallmonLogLevel to %d", logLevel()));
    }
}

// Takes the stored values over into settings, which checkForHangs reads on its next pass. A
// missing or unreadable StallmonEnabled counts as off, and the return then comes before the other
// keys, so thresholds and period keep their old values.
void Daemon::refreshPreferences() {
    synchronize();
    auto enabled = preference("StallmonEnabled");
    if (!enabled || !prefs::readBoolean(*enabled).value_or(false)) {
        logAlways("Stallmon is not enabled, ending tracking and exiting");
        {
            std::lock_guard lock(mutex_);
            // releaseNode erases the position it is given, so releasing position 0 repeatedly
            // empties the list. It relies on mutex_ being held.
            while (!watched_.empty())
                releaseNode(0);
        }
        settings.disabled = true;
        return;
    }
    logAlways("refreshPreferences: isEnabled");
    settings.disabled = false;
    auto threshold = [](const char *key, std::atomic<double> &value, const char *name) {
        auto set = preference(key);
        // Zero stands for missing, unreadable and a stored 0 alike; in all three cases the
        // threshold in use is kept.
        double ms = set ? prefs::readDouble(*set).value_or(0) : 0;
        if (ms == 0) {
            logAlways(textf("refreshPreferences: %s missing", name));
            return;
        }
        logAlways(textf("refreshPreferences: %s: %d ms", name, static_cast<int>(ms)));
        if (ms != value.load()) {
            value = ms;
            logAlways(textf("refreshPreferences: change %s to %f", name, ms));
        }
    };
    threshold("StallmonDuration", settings.runLoopThreshold, "runloopDuration");
    threshold("StallmonLaunchDuration", settings.launchThreshold, "launchDuration");
    if (auto take = preference("StallmonTakeFrostframes"))
        settings.takeSnapshots = prefs::readBoolean(*take).value_or(false);
    if (settings.internal)
        setLogLevel(1);
    if (auto level = preference("StallmonLogLevel")) {
        setLogLevel(static_cast<int>(prefs::readInteger(*level).value_or(0)));
        logAlways(textf("refreshPreferences: StallmonLogLevel = %d", logLevel()));
    }
    if (auto period = preference("StallmonReportPeriod")) {
        auto seconds = prefs::readInteger(*period);
        // A period of 30 s or less is ignored and the old one stays. Seconds times 1000 over
        // kMsPerTick gives clock ticks, the unit checkForHangs counts in.
        if (seconds && *seconds >= 31) {
            // In double, so the period is exact below 2^24 s and saturates past 2^64 units.
            double units = static_cast<double>(*seconds) * 1000.0 / kMsPerTick;
            // The literal rounds to 2^64 as a double, the first value a uint64_t cannot hold.
            // Casting that or more would be undefined, so the test comes first.
            settings.reportPeriod =
                units >= 18446744073709551615.0 ? ~uint64_t{0} : static_cast<uint64_t>(units);
            logAlways(textf("refreshPreferences: StallmonReportPeriod = %d", static_cast<int>(*seconds)));
        }
    }
}

// Callers hold mutex_, since entries_ and used_ are read here without locking. Byte 8 is the third
// word of the header that openStateFile writes, where the used count starts at 0.
void Daemon::writeBack(size_t index) {
    if (!state_)
        return;
    std::memcpy(state_ + kTableOffset + index * kEntrySize, &entries_[index], kEntrySize);
    std::memcpy(state_ + 8, &used_, 4);
}

// The position counts within watched_, not entries_, so the table index is fetched before the
// erase. The name stays in the entry, letting the same app find its slot again, while pid -1 frees
// the slot for another name once the table is full. Callers hold mutex_.
void Daemon::releaseNode(size_t position) {
    size_t index = watched_[position];
    Entry &e = entries_[index];
    logAt(1, textf("No longer watching process %s(%d)", e.nameText().c_str(), e.pid));
    e.pid = -1;
    e.state = kIdle;
    writeBack(index);
    watched_.erase(watched_.begin() + static_cast<std::ptrdiff_t>(position));
}

// Must be called without mutex_. The return right after the release matters, because the erase has
// shifted the positions the loop counts by. A pid that is not watched changes nothing.
void Daemon::stopWatching(pid_t pid) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < watched_.size(); ++i)
        if (entries_[watched_[i]].pid == pid) {
            releaseNode(i);
            return;
        }
}

void Daemon::clientDisconnected(pid_t pid) {
    logAt(1, textf("Client disconnected: %d", pid));
    stopWatching(pid);
}

// Command 1 offers shared memory and ends the launch phase, command 2 ends the watching, and other
// values are logged and dropped. The lock is held in short stretches because entry, used and
// stopWatching, called in between, take it themselves.
void Daemon::handleMessage(pid_t pid, const platform::xpc::Message &message) {
    // -1 marks a free entry, so letting it through would match one in the search by pid below.
    if (pid <= 0) {
        logAlways(textf("%d is not a valid pid to watch", pid));
        return;
    }
    const platform::Value &command = message.value()["command"];
    int64_t number = command.isInteger() ? command.asInt64().value_or(0) : 0;
    if (number == 2) {
        stopWatching(pid);
        return;
    }
    if (number != 1) {
        logAlways(textf("Don't know how to handle %p", static_cast<const void *>(&message)));
        return;
    }
    std::optional<size_t> slot;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < used_ && !slot; ++i)
            if (entries_[i].pid == pid)
                slot = i;
    }
    if (!slot) {
        logAt(1,
              textf("XPC STALLMON_CMD_KEEPALIVE beat launch service notification on pid %d (scanned 0 to %d)",
                    pid, static_cast<int>(used())));
        auto name = processName(pid);
        if (!name) {
            logAlways(textf("Unable to identify process name of pid %d", pid));
            return;
        }
        // Only a free entry of that name: a process named like a watched one cannot feed it its memory.
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < used_ && !slot; ++i)
            if (entries_[i].pid == -1 && entries_[i].nameText() == *name)
                slot = i;
        if (!slot)
            return; // no entry taken: the process is not watched until it comes to the foreground
    }
    std::string clientName = message.value()["name"].textOr();
    Entry snapshot = entry(*slot);
    logAt(1, textf("Launch complete now watching runloop in slot %lu | %d / %s, interval=%f",
                   static_cast<unsigned long>(*slot), pid, clientName.c_str(), snapshot.launchTimeout));
    auto memory = message.sharedMemory("shmem");
    if (!memory) {
        logAlways(textf("Didn't get shmem from no longer watching %d", pid));
        stopWatching(pid);
        return;
    }
    platform::xpc::Mapping mapping = memory->map(24);
    if (logLevel() >= 2) {
        double client = static_cast<double>(message.value()["absTime"].asUInt64().value_or(0)) * kMsPerTick;
        double start = static_cast<double>(snapshot.startTime) * kMsPerTick;
        double now = static_cast<double>(platform::Clock::absoluteTime()) * kMsPerTick;
        logAt(2, textf("    absTime = %f-%f = %f. Skew=%f. shmemPtr=%p. shmemSize=%lu", client, start,
                       client - start, now - client, mapping.address(),
                       static_cast<unsigned long>(mapping.size())));
    }
    if (!mapping.address() || mapping.size() == 0) {
        logAlways("Something wrong w/ shmem");
        stopWatching(pid);
        return;
    }
    auto words = readWords(mapping).value_or(Words{});
    std::lock_guard lock(mutex_);
    Entry &e = entries_[*slot];
    mappings_[*slot] = mapping; // the one it replaces is released with its last copy
    e.sharedMemory = 1;
    // The first offer ends the launch: checkForHangs stops counting from the foreground event and
    // judges by the shared words instead. A later offer swaps the mapping but leaves state and
    // start time alone.
    if (e.state < kRunLoopWatched) {
        logAt(2, textf("Got xpc, pid %d shmem: %llx %llx %llx (mapped at %p)", pid,
                       static_cast<unsigned long long>(words.time),
                       static_cast<unsigned long long>(words.activity),
                       static_cast<unsigned long long>(words.third), mapping.address()));
        e.state = kRunLoopWatched;
        e.startTime = words.time;
    } else {
        logAt(1, textf("Resume/unlock shared memory offer from pid %d", pid));
    }
    writeBack(*slot);
}

// Acts on the state number: 8 begins a launch, 2 and 4 end the watching, and other numbers change
// nothing. Processes with a nonzero extension number are left out.
void Daemon::appStateChanged(const platform::Value &info) {
    const platform::Value *state = info.find("GNTApplicationStateKey");
    const platform::Value *extension = info.find("DRPApplicationStateExtensionKey");
    logAt(2, "appStateChangeCallback: appStateNumber: " +
                 (state ? state->textOr(std::to_string(state->asInt64().value_or(0))) : "(null)") +
                 "  appStateExtensionNumber: " +
                 (extension ? std::to_string(extension->asInt64().value_or(0)) : std::string("(null)")));
    if (!state || !extension || !state->isInteger() || !extension->isInteger())
        return;
    const platform::Value *pidValue = info.find("GNTApplicationStateProcessIDKey");
    if (!pidValue || !pidValue->isInteger()) {
        logAlways("Ignoring app state change because couldn't get pid");
        return;
    }
    auto pid = static_cast<pid_t>(pidValue->asInt64().value_or(0));
    std::string display = info["GNTApplicationStateDisplayIDKey"].textOr();
    if (extension->asInt64().value_or(0) != 0) {
        logAt(1, textf("Ignoring extension pid %d", pid));
        return;
    }
    int64_t number = state->asInt64().value_or(0);
    if (number == 2 || number == 4) {
        {
            // The inner block drops the lock before stopWatching, which takes mutex_ again.
            std::lock_guard lock(mutex_);
            std::erase(foreground_, pid);
            kernel::setForegroundPids(foreground_);
        }
        stopWatching(pid);
        return;
    }
    if (number != 8)
        return;
    auto name = processName(pid);
    if (!name) {
        logAlways(textf("Unable to identify process name of pid %d displayName: %s", pid, display.c_str()));
        return;
    }
    std::lock_guard lock(mutex_);
    if (std::find(foreground_.begin(), foreground_.end(), pid) == foreground_.end())
        foreground_.push_back(pid);
    kernel::setForegroundPids(foreground_);
    std::optional<size_t> slot;
    // The search goes by name, so an app that was quit and started again gets its old slot with a
    // new pid. A name gets a new slot only when it is not found here, so a second process with the
    // same shortened name takes over the existing entry.
    for (size_t i = 0; i < used_ && !slot; ++i)
        if (entries_[i].nameText() == *name) {
            slot = i;
            logAt(1, textf("Found %s at %d in info file.", name->c_str(), static_cast<int>(i)));
        }
    if (!slot) {
        if (used_ + 1 >= kCapacity)
            logAlways(textf("Out of entries in the watched-process table: %u of %zu used", used_, kCapacity));
        if (used_ < kCapacity) {
            slot = used_++;
        } else {
            // With no fresh slot left, the first entry without a process goes to the new name and
            // its old name is forgotten. If all entries have a pid, the app goes unwatched.
            for (size_t i = 0; i < kCapacity && !slot; ++i)
                if (entries_[i].pid == -1)
                    slot = i;
            if (!slot)
                return;
        }
        // Entry and mapping are cleared together, so that the previous owner's words are not read
        // for the new app.
        entries_[*slot] = Entry{};
        mappings_[*slot] = {};
        entries_[*slot].setName(*name);
    }
    Entry &e = entries_[*slot];
    e.pid = pid;
    // The fraction is cut off, so 2500.7 is kept as 2500. checkForHangs compares with the setting,
    // not with this copy.
    e.launchTimeout = std::trunc(settings.launchThreshold.load());
    // An entry still on the list must not be added twice, or one release would leave a second
    // position pointing to a freed entry. Its new pid and start time are taken over all the same.
    // New entries go to the front, which makes a check run newest first.
    bool already = std::any_of(watched_.begin(), watched_.end(),
                               [&](size_t i) { return entries_[i].nameText() == *name; });
    if (already)
        logAlways(textf("WARNING: %s(%d) was already being watched.", name->c_str(), pid));
    else
        watched_.push_front(*slot);
    logAt(1, textf("Added process %s(%d) at index %d to watched process list", name->c_str(), pid,
                   static_cast<int>(*slot)));
    e.state = kLaunching;
    e.startTime = platform::Clock::absoluteTime();
    writeBack(*slot);
    logAt(1, textf("Watching process %s(%d) idx %d being launched for %fms appState %d", name->c_str(), pid,
                   static_cast<int>(*slot), settings.launchThreshold.load(), 1));
}

// Returns a copy made under mutex_, so the caller can work on it unlocked, though the table may
// have moved on by then. The index is not checked.
Entry Daemon::entry(size_t index) const {
    std::lock_guard lock(mutex_);
    return entries_[index];
}

uint32_t Daemon::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::vector<size_t> Daemon::watchedList() const {
    std::lock_guard lock(mutex_);
    return {watched_.begin(), watched_.end()};
}

size_t Daemon::liveMappings() const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(mappings_.begin(), mappings_.end(),
                                             [](const auto &m) { return m.address() != nullptr; }));
}

// Copies the mapping handle under the lock and reads outside it. The copy keeps the memory mapped
// even if handleMessage puts another mapping in the slot meanwhile. A slot without a mapping gives
// nullopt.
std::optional<Words> Daemon::wordsOf(size_t index) const {
    platform::xpc::Mapping mapping;
    {
        std::lock_guard lock(mutex_);
        mapping = mappings_[index];
    }
    return readWords(mapping);
}

bool Daemon::nameExists(pid_t pid) const { return pid == -1 || processName(pid).has_value(); }

} // namespace stallmond
