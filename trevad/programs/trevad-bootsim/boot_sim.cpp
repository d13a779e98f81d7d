// The boots: the device facts each boot sets, the two runs, and the report.
#include "boot_sim.h"

#include <TrevadShared/paths.h>
#include <TrevadShared/registry_access.h>
#include <TrevadShared/status.h>

#include <Brevock/values.h>
#include <Dormath/device_control.h>
#include <Gantrey/lock_screen.h>
#include <Tallyhold/analytics_store.h>
#include <Tamsk/profile_connection.h>
#include <Tessivo/facts.h>
#include <datavolume/protected_volume_control.h>
#include <datavolume/statistics.h>
#include <deviceidentity/device_identity.h>
#include <registry/boot_options.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <foundation/random_source.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace trevad::bootsim {

using namespace platform;

namespace {

// Longest life of one daemon, in steps, when no kill seed is given. Each step moves the virtual
// clock on by 1 s and sleeps 10 ms, so a daemon gets 400 virtual seconds in about 4 real ones. One
// still running after that is killed as in a power loss.
constexpr int kDaemonSteps = 400;
const auto kRealStep = std::chrono::milliseconds(10);

// Taken from the running executable's own link, so "trevad" and "xpclaunch" are found beside this
// program whatever the working directory is.
std::string programDirectory() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// The status as the file holds it (read only: nothing here writes the daemon's files).
std::optional<TrevadStatus> readStatus(size_t *keys = nullptr) {
    // A missing file, unreadable bytes and a value that is not a dictionary all give none. `keys`
    // is then left untouched, so the caller has to set it to 0 beforehand.
    auto bytes = files::readFile(kStatusFile);
    if (!bytes.ok())
        return std::nullopt;
    auto value = plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    if (keys)
        *keys = value->asDictionary()->size();
    return statusFromDictionary(*value);
}

// Prints each 4-bit field as one hex digit, named and in order of bit position. For the initial
// word 0x0110011011110020 that is "class keys 1, device cert 1, pairing 1, file keys 1, erase 0,
// messaging 1, accounts 1, rewrap 0, migrated 0, backup caches 1, keychain 1".
std::string steps(uint64_t w) {
    struct Field {
        const char *name;
        int at;
    };
    static constexpr Field kFields[] = {{"class keys", 16},    {"device cert", 20}, {"pairing", 24},
                                        {"file keys", 28},     {"erase", 32},       {"messaging", 36},
                                        {"accounts", 40},      {"rewrap", 44},      {"migrated", 48},
                                        {"backup caches", 52}, {"keychain", 56}};
    std::string out;
    for (const auto &f : kFields) {
        char part[48];
        std::snprintf(part, sizeof part, "%s%s %llX", out.empty() ? "" : ", ", f.name,
                      static_cast<unsigned long long>((w >> f.at) & 0xF));
        out += part;
    }
    return out;
}

Status writeFigures(uint64_t freeBytes) {
    // Free space is stored in whole 4096-byte blocks, so a remainder is dropped.
    Value figures =
        Value::dictionary({{"fileSystemID", 9}, {"blockSize", 4096}, {"freeBlocks", freeBytes / 4096}});
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(figures, plist::Format::XML));
    PLATFORM_TRY(files::createFolder("/var/db/datavolume"));
    return files::writeAtomically(datavolume::kFiguresPath, bytes);
}

// The volume: files of classes A, B, C in turn, every 97th gone and every 89th a folder.
std::vector<datavolume::ProtectedVolumeFile> volumeFiles(uint32_t first, uint32_t count) {
    std::vector<datavolume::ProtectedVolumeFile> out;
    // The pattern depends on the index only, so equal arguments give equal volumes. From ID 100,
    // file 188 (i = 88) is a folder and file 196 (i = 96) is gone. The default 3000 files hold 30
    // gone and 33 folders with no overlap, which leaves 2937 to roll.
    for (uint32_t i = 0; i < count; ++i) {
        datavolume::ProtectedVolumeFile f;
        f.fileID = first + i;
        f.protectionClass = static_cast<int>(i % 3) + 1;
        f.exists = (i % 97) != 96;
        f.directory = (i % 89) == 88;
        out.push_back(f);
    }
    return out;
}

Status setUpDevice(const Options &o) {
    PLATFORM_TRY(device::prepareLayout());
    // 16 MiB above the free-space floor of the erase: 266240 blocks. By the rule of 128 KiB writes
    // down to 1 GiB, the erase has 128 writes to do, enough to exercise it while keeping it short.
    PLATFORM_TRY(writeFigures(1073741824ULL + 16 * 1048576ULL));
    PLATFORM_TRY(datavolume::control::seedProtectedVolume(volumeFiles(100, o.files)));
    PLATFORM_TRY(preferences::setValue("LogLevel", Value(7), "com.corvane.trevad"));
    // The certificate rolls need the messaging daemons: this device is a build they do not apply to.
    PLATFORM_TRY(deviceidentity::control::setBuildKind(deviceidentity::kBuildKindRollsNotApplicable));
    PLATFORM_TRY(Brevock::control::setValue(Brevock::kPairingDomain, Brevock::kPairingUpToDateKey, Value(2)));
    PLATFORM_TRY(Tessivo::facts::set(Tessivo::facts::File::PowerSource, "ExternalConnected", Value(true)));
    PLATFORM_TRY(Dormath::control::setGenerationFlags(0));
    // The loop in run() takes a cleared flag as the end of the roll, so without this the first
    // boot would count as complete before anything ran.
    PLATFORM_TRY(registry::control::setBootOption(kBootFlag, Value(true)));
    return {};
}

// Content that arrived by migration, and content to rewrap, for the second phase.
Status migrateContent(uint32_t files) {
    // New IDs go on from the last listed file, so the list must end with its highest ID. With 3000
    // files from 100 the last is 3099, and 300 new ones start at 3100. At least 3 are added, one
    // of each class.
    auto current = datavolume::control::protectedVolumeFiles();
    const uint32_t first = current.empty() ? 100 : current.back().fileID + 1;
    auto added = volumeFiles(first, std::max<uint32_t>(files / 10, 3));
    for (size_t i = 0; i < current.size(); i += 7)
        current[i].needsRewrap = current[i].exists && !current[i].directory;
    // Appended after the rewrap loop, so only files that were there before can be marked for
    // rewrapping.
    current.insert(current.end(), added.begin(), added.end());
    // The current flags are handed back with the new list, so seeding again does not lose what the
    // first boot set on the volume.
    uint32_t flags = datavolume::control::protectedVolumeFlags();
    return datavolume::control::seedProtectedVolume(current, flags);
}

pid_t spawn(const std::string &program, const std::vector<std::string> &arguments, const std::string &log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Appending lets the mount-time runs of all boots share one log. The descriptor closes on
        // exec, while its copies on 1 and 2 stay open. If the open fails, the child keeps the
        // simulator's own output.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        // The pointers borrow from `program` and `arguments`, which stay alive in the child until
        // exec replaces it. An exec that fails ends the child with 127.
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Moves the clock on while a child runs; its exit status, or none once `steps` are spent.
std::optional<int> waitOnClock(pid_t pid, int steps, const std::function<void(int)> &atStep) {
    // The child is polled without blocking, because it may be waiting for virtual time that only
    // this loop moves on. A child ended by a signal gives 128 plus the signal, so 137 for SIGKILL.
    // When none is returned the child still runs, and the caller must kill and reap it.
    for (int step = 0; step < steps; ++step) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (atStep)
            atStep(step);
        Clock::advance(seconds(1));
        std::this_thread::sleep_for(kRealStep);
    }
    return std::nullopt;
}

// The launcher's configuration for the daemon.
Status installDaemon() {
    Value config = Value::dictionary({{"name", "com.corvane.trevad"},
                                      {"program", programDirectory() + "/trevad"},
                                      {"runAtLoad", true},
                                      {"services", Value::array({"com.corvane.mobile.trevad.xpc"})}});
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(config, plist::Format::XML));
    PLATFORM_TRY(files::createFolder("/etc/xpc/services"));
    // chmod works on the host's file system, so the device path has to be translated first.
    auto host = device::hostPath("/etc/xpc/services");
    if (host.ok())
        ::chmod(host->c_str(), 0755);
    return files::writeAtomically("/etc/xpc/services/com.corvane.trevad.plist", bytes);
}

bool launcherSays(const std::string &logPath, const std::string &text) {
    // A log that does not exist yet reads as empty text, so the answer is false until the launcher
    // has written something.
    std::ifstream in(logPath);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

// What a finished roll leaves: the daemon's files, the flags, the metrics and the files' keys.
void reportFinal() {
    const auto files = datavolume::control::protectedVolumeFiles();
    size_t past = 0, rollable = 0;
    for (const auto &f : files)
        if (f.exists && !f.directory) {
            ++rollable;
            // A file counts only when its key version has reached the bound and no rewrap is
            // outstanding; a new key alone is not enough for migrated content.
            past += f.keyVersion >= datavolume::kKeyOSVersionBound && !f.needsRewrap;
        }
    const uint32_t flags = datavolume::control::protectedVolumeFlags();
    std::printf(
        "final: working %s, rolling %s, boot flag %s, automatic roll %s, files past the bound %zu of %zu\n",
        files::exists(kWorkFile) ? "present" : "gone",
        files::exists("/var/db/trevad/rolling") ? "present" : "gone",
        registry::bootOption(kBootFlag) ? "set" : "cleared",
        flags & static_cast<uint32_t>(datavolume::VolumeFlag::AutomaticKeyRoll) ? "set" : "clear", past,
        rollable);
    std::string metrics;
    if (auto store = Tallyhold::AnalyticsStore::open(); store.ok())
        if (auto rows = store->scalarRows("com.corvane.trevad.", 0, INT64_MAX); rows.ok())
            for (const auto &row : *rows)
                metrics += " " + row.key.substr(std::strlen("com.corvane.trevad.")) + "=" +
                           std::to_string(row.value);
    std::printf("metrics:%s\n", metrics.c_str());
}

} // namespace

// Returns 0 when the boot flag ends up cleared, 1 when set-up fails or the boots run out, and 2
// when a boot leaves a status file that is unreadable or lacks its 71 keys. The environment is set
// before the device is set up and before any child starts, so that all of them work on the same
// root, clock and seed.
int run(const Options &o) {
    std::string root = o.root;
    const bool temporary = root.empty();
    if (temporary) {
        char pattern[] = "/tmp/trevad-bootsim.XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("trevad-bootsim: mkdtemp");
            return 1;
        }
        root = pattern;
    }
    std::filesystem::create_directories(root);
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    ::setenv("DEVICE_CLOCK", (root + "/.device-clock").c_str(), 1);
    ::setenv(kRandomSeedEnvironment, std::to_string(o.seed).c_str(), 1);
    Clock::useVirtual(Date::fromUnixSeconds(1767225600.0));
    // Kill points have a generator of their own, so the same kill seed draws the same steps. It is
    // not drawn from when no kill seed is given.
    RandomSource kills(o.killSeed.value_or(0));
    if (auto set = setUpDevice(o); !set.ok() || !installDaemon().ok()) {
        std::fprintf(stderr, "trevad-bootsim: cannot set up %s: %s\n", root.c_str(),
                     set.ok() ? "launcher configuration" : set.error().description().c_str());
        return 1;
    }
    const std::string dir = programDirectory();
    const std::string logPath = root + "/var/log/bootsim.log";
    std::filesystem::create_directories(root + "/var/log");
    // Stays 1 while the roll is unfinished, which is what the test after the loop relies on.
    int result = 1;
    int boots = 0;
    std::optional<int> lastExit;
    for (int boot = 1; boot <= o.maximumBoots; ++boot) {
        // Completion in one boot is noticed at the top of the next, so `boots` still holds the
        // boot that finished: a flag cleared in boot 3 is reported at the start of round 4 as 3
        // boots.
        if (!registry::bootOption(kBootFlag)) {
            std::printf("roll complete after %d boots (exit %d)\n", boots, lastExit.value_or(0));
            result = 0;
            break;
        }
        boots = boot;
        (void)Dormath::control::reboot();
        (void)Gantrey::control::setLockScreen(false);
        (void)Dormath::control::unlock();
        // Before the first boot there is no status file, so the old word is reported as 0 and all
        // files rolled count for that boot.
        const auto before = readStatus();
        const uint64_t rolledBefore = before ? before->filesRolled : 0;
        // Any argument selects the mount-time mode; the launcher starts the same program without
        // one for the run-time mode.
        pid_t mount = spawn(dir + "/trevad", {"mount"}, logPath);
        auto mounted = waitOnClock(mount, 100000, nullptr);
        if (!mounted) {
            ::kill(mount, SIGKILL);
            ::waitpid(mount, nullptr, 0);
        }
        std::string ending = "mount " + (mounted ? std::to_string(*mounted) : std::string("killed"));
        // If the mount-time run already cleared the flag, nothing is left for the daemon and the
        // launcher is not started.
        if (registry::bootOption(kBootFlag)) {
            // A log for each boot keeps an exit line from an earlier boot of this run out of the
            // search below.
            const std::string launcherLog = root + "/var/log/xpclaunch-boot" + std::to_string(boot) + ".log";
            pid_t launcher = spawn(dir + "/xpclaunch", {}, launcherLog);
            const int killAt = o.killSeed ? static_cast<int>(kills.uniform(1, 60)) : kDaemonSteps;
            // Locks the device at most once a boot. Bits 30, 46 and 50 are the value-4 bits of the
            // file-key, rewrap and migrated fields. The file-key field must also be exactly 4: a 6
            // has bit 30 set but does not lock.
            bool locked = false;
            std::optional<int> daemonExit;
            for (int step = 0; step < killAt && !daemonExit; ++step) {
                if (launcherSays(launcherLog, "com.corvane.trevad (pid")) {
                    // The daemon is the launcher's child, not the simulator's, so its status
                    // cannot be waited for and is read from the launcher's log instead.
                    const std::string text = "exited with status ";
                    std::ifstream in(launcherLog);
                    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    if (auto at = all.find(text); at != std::string::npos)
                        daemonExit = std::atoi(all.c_str() + at + text.size());
                }
                if (step == 20 || step == 100)
                    (void)Tamsk::control::setShouldDestroyOldKeybag(true); // device management lets it go on
                // Once the file keys are done the device is locked on its lock screen, so the erase may run.
                if (auto now = readStatus(); !locked && now && bit(now->word, 30) && bit(now->word, 46) &&
                                             bit(now->word, 50) && ((now->word >> 28) & 0xF) == 4) {
                    (void)Dormath::control::lock();
                    (void)Gantrey::control::setLockScreen(true);
                    locked = true;
                }
                Clock::advance(seconds(1));
                std::this_thread::sleep_for(kRealStep);
            }
            // Reached both at a drawn kill step and when the 400 steps run out.
            if (!daemonExit) {
                ::kill(launcher, SIGKILL); // a power loss: the launcher's programs die with it
                ::waitpid(launcher, nullptr, 0);
                // Give the daemon (killed by its launcher's death) its end before the next boot.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ending += ", daemon killed";
            } else {
                ::kill(launcher, SIGTERM);
                ::waitpid(launcher, nullptr, 0);
                lastExit = daemonExit;
                ending += ", daemon exit " + std::to_string(*daemonExit);
            }
        }
        size_t keys = 0;
        const auto after = readStatus(&keys);
        // The key count is checked separately because a missing key reads as 0 and would otherwise
        // pass for a real value.
        if (!after || keys != 71) {
            std::printf("boot %d: the status file is broken (%zu keys)\n", boot, keys);
            result = 2;
            break;
        }
        // The count for this boot cannot wrap below zero: from 50 to 120 it is 70, and from 50 to
        // 20 it is 0.
        std::printf(
            "boot %d: word 0x%016llx -> 0x%016llx (%s), files rolled %llu of %llu; %s\n", boot,
            static_cast<unsigned long long>(before ? before->word : 0),
            static_cast<unsigned long long>(after->word), steps(after->word).c_str(),
            static_cast<unsigned long long>(after->filesRolled - std::min(after->filesRolled, rolledBefore)),
            static_cast<unsigned long long>(after->totalFiles), ending.c_str());
        std::fflush(stdout);
        // Added after the first boot's report, so the later boots meet new and rewrap content in a
        // roll that is already under way.
        if (boot == 1 && o.migrate)
            (void)migrateContent(o.files);
    }
    if (result == 1) {
        // Catches a flag cleared in the last permitted boot, which has no next round to notice it.
        if (!registry::bootOption(kBootFlag)) {
            std::printf("roll complete after %d boots (exit %d)\n", boots, lastExit.value_or(0));
            result = 0;
        } else {
            std::printf("roll not complete after %d boots\n", boots);
        }
    }
    if (result == 0)
        reportFinal();
    // Only a root made here is removed, and only after the final report has read it; a root given
    // by the caller stays for inspection.
    if (temporary)
        std::filesystem::remove_all(root);
    return result;
}

} // namespace trevad::bootsim
