// stallmond-demo: the hang tracer's road on the real clock. In a temporary device root with
// "StallmonEnabled" set, xpclaunch starts stallmond at load (and gantreyd on demand); stalldemo
// comes to the foreground, checks in and blocks its run loop for 2 s. The demo prints the hang
// report's path and header, stalldemo's stalled thread with its frames named in the live process,
// and the hang's duration as the analytics recorded it.
#include <stallmond/daemon.h>

#include <Tallyhold/analytics.h>
#include <gantreyd/protocol.h>
#include <kernel/stack_snapshot.h>

#include <foundation/log.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::Value;

namespace {

// Host path of the temporary device root. main sets it once mkdtemp has made the directory;
// writeFile, findReport and recordedDuration put it in front of their device paths, so none of
// them may run earlier.
std::string gRoot;
// Resolved during static initialisation: the programs to start are expected in the same directory
// as this executable, whatever the working directory is.
const fs::path gBin = fs::read_symlink("/proc/self/exe").parent_path();

// Takes a host path, not a device path. A file that cannot be opened gives an empty string, so a
// log that does not exist yet can be polled like one without the wanted line.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// devicePath has to start with a slash, because it is joined to gRoot as plain text. The mode is
// set by a separate chmod, so the umask cannot narrow it.
void writeFile(const std::string &devicePath, const std::string &text, mode_t mode = 0644) {
    fs::path path = gRoot + devicePath;
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode changes.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Writes one service description for xpclaunch to find, so it has to run before the launcher is
// spawned. The folder's mode is set after writeFile because that call may be what creates the
// folder.
void service(const std::string &file, const Value &config) {
    auto xml = platform::plist::writeXML(config);
    writeFile("/etc/xpc/services/" + file, std::string(xml->begin(), xml->end()));
    ::chmod((gRoot + "/etc/xpc/services").c_str(), 0755);
}

// Runs arguments[0], which must be a path since execv does not search PATH, with stdout and stderr
// sent to the output file. A failed exec is not seen in the return value: the child ends with
// status 127. The caller has to reap the returned pid.
pid_t spawn(const std::vector<std::string> &arguments, const std::string &output) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // execv wants writable, null-terminated pointers. They point into copy, so copy must not
        // change once argv is being filled.
        std::vector<char *> argv;
        std::vector<std::string> copy = arguments;
        for (auto &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Polls done every 20 ms against the steady clock, so setting the wall clock does not stretch or
// cut the wait.
bool waitFor(const std::function<bool()> &done, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look catches a condition that came true during the final sleep.
    return done();
}

// Gives the device path, without gRoot, of the first match in directory order, or an empty string
// if the folder or the report is not there yet.
std::string findReport() {
    if (DIR *dir = ::opendir((gRoot + "/Library/Logs/Faultledger").c_str())) {
        while (dirent *e = ::readdir(dir)) {
            std::string name = e->d_name;
            // rfind with position 0 is a prefix test. A launch hang's report, with "-launch-hang-"
            // after the name, fails it, and so does one that lists another process after
            // stalldemo.
            if (name.rfind("stacks+stalldemo-hang-", 0) == 0 && name.size() > 6 &&
                name.compare(name.size() - 6, 6, "-0.ips") == 0) {
                ::closedir(dir);
                return "/Library/Logs/Faultledger/" + name;
            }
        }
        ::closedir(dir);
    }
    return {};
}

// The store keeps a sum and a count, so this reads the mean; after a single push that is the
// hang's own duration. -1 stands for no value yet, whether the store, its table or the row is
// missing.
double recordedDuration(const std::string &key) {
    sqlite3 *db = nullptr;
    double value = -1;
    // Read-only mode without the create flag makes a missing store fail to open, instead of
    // leaving an empty one in the daemon's way.
    if (sqlite3_open_v2((gRoot + Tallyhold::kAnalyticsStorePath).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT sum / count FROM distributions WHERE key = ?", -1, &statement,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                value = sqlite3_column_double(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    // SQLite may hand out a handle even when opening fails, so the close is outside the success
    // branch.
    sqlite3_close(db);
    return value;
}

} // namespace

// Exit status is 2 for bad arguments, 1 when set-up fails or no report comes, and 0 once a report
// has been printed, even if copying it or reading the duration fails.
int main(int argc, char **argv) {
    // --report-to PATH: the hang report is copied there too, for a road that sends it on.
    std::string reportCopy;
    if (argc == 3 && std::string(argv[1]) == "--report-to") {
        reportCopy = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: stallmond-demo [--report-to PATH]\n");
        return 2;
    }
    // mkdtemp replaces the six X characters in place, hence the writable string. root points into
    // it later, so it must stay unmodified until the tree is removed.
    std::string temporary = (fs::temp_directory_path() / "stallmond-demo-XXXXXX").string();
    if (!::mkdtemp(temporary.data())) {
        std::perror("stallmond-demo: mkdtemp");
        return 1;
    }
    const char *root = temporary.c_str();
    // The environment is changed before the first spawn because the child programs inherit it
    // through execv.
    gRoot = root;
    ::setenv("DEVICE_ROOT", root, 1);
    ::unsetenv("DEVICE_CLOCK");
    namespace prefs = platform::preferences;
    // The switches are stored before xpclaunch starts, so that stallmond finds them on its first
    // read.
    for (const char *key : {"StallmonEnabled", "StallmonTakeFrostframes"})
        (void)prefs::setValue(key, Value(true), stallmond::kPreferencesDomain, prefs::User::named("mobile"),
                              prefs::Host::any());
    (void)prefs::setValue("StallmonLogLevel", Value(int64_t{1}), stallmond::kPreferencesDomain,
                          prefs::User::named("mobile"), prefs::Host::any());
    writeFile("/System/Library/SystemVersion.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>ProductName</key><string>Corvane OS</string><key>ProductVersion</key><string>1.0</string>"
              "<key>ProductBuildVersion</key><string>1A1</string></dict></plist>\n");
    // The table is keyed by program path, so the path here must match the one stalldemo is spawned
    // with below.
    auto table = platform::plist::writeXML(Value::dictionary(
        {{(gBin / "stalldemo").string(), Value::dictionary({{gantreyd::kControlEntitlement, true}})}}));
    writeFile("/etc/xpc/entitlements.plist", std::string(table->begin(), table->end()));
    service("gantreyd.plist", Value::dictionary({{"name", "gantreyd"},
                                                 {"program", (gBin / "gantreyd").string()},
                                                 {"services", Value::array({gantreyd::kServiceName})},
                                                 {"socketMode", "0666"}}));
    // runAtLoad matters here: the demo waits for stallmond's log line before starting stalldemo,
    // so no client is there yet to bring the daemon up.
    service("stallmond.plist", Value::dictionary({{"name", "stallmond"},
                                                  {"program", (gBin / "stallmond").string()},
                                                  {"services", Value::array({stallmond::kServiceName})},
                                                  {"socketMode", "0666"},
                                                  {"runAtLoad", true},
                                                  {"keepAlive", true}}));
    // spawn opens its output file without creating folders, so the log folder has to exist first.
    fs::create_directories(gRoot + "/var/log");
    std::printf("device root: %s\n", root);
    pid_t launcher = spawn({(gBin / "xpclaunch").string()}, gRoot + "/var/log/xpclaunch.log");
    std::string systemLog = gRoot + "/var/log/system.log";
    int status = 1;
    pid_t demo = 0;
    // stallmond logs this line once its application-state notifications have started. Starting
    // stalldemo sooner could lose its move to the foreground.
    if (!waitFor([&] { return readFile(systemLog).find("Watching application states") != std::string::npos; },
                 30)) {
        std::printf("stallmond did not come up:\n%s%s", readFile(gRoot + "/var/log/xpclaunch.log").c_str(),
                    readFile(systemLog).c_str());
    } else {
        demo = spawn({(gBin / "stalldemo").string(), "--block-ms", "2000"}, gRoot + "/var/tmp/stalldemo.out");
        std::string report;
        // The predicate also stores the path, so report is filled when the wait succeeds.
        if (!waitFor([&] { return !(report = findReport()).empty(); }, 30)) {
            std::printf("no hang report came:\n%s", readFile(systemLog).c_str());
        } else {
            std::string text = readFile(gRoot + report);
            // Without a "Thermal" line find gives npos, and substr then returns the whole text.
            std::printf("report: %s\n\n%s\n", report.c_str(), text.substr(0, text.find("\nThermal")).c_str());
            if (!reportCopy.empty() && !(std::ofstream(reportCopy, std::ios::binary) << text))
                std::printf("could not copy the report to %s\n", reportCopy.c_str());
            std::string heading = "\nProcess " + std::to_string(demo) + " stalldemo threads:\n";
            auto at = text.find(heading);
            auto user = at == std::string::npos ? std::string::npos : text.find("\tuser:", at);
            if (user == std::string::npos) {
                std::printf("\nstalldemo's frames: none (%s)\n",
                            "the kernel refused tracing; see the system log");
            } else {
                // The 6 is the length of "\tuser:". With user at 100 and the line's end at 140,
                // this takes 34 characters from position 106.
                std::istringstream line(text.substr(user + 6, text.find('\n', user) - user - 6));
                std::vector<uint64_t> frames;
                std::string word;
                while (line >> word)
                    frames.push_back(std::stoull(word, nullptr, 16));
                // The lookup needs the process alive, so it comes before the kill below. The names
                // are read by the same index as the frames, an empty one meaning unknown.
                auto names = kernel::symbolNames(demo, frames);
                std::printf("\nstalldemo's main thread, named in the live process:\n");
                for (size_t i = 0; i < frames.size(); ++i)
                    std::printf("  #%-2zu 0x%llx %s\n", i, static_cast<unsigned long long>(frames[i]),
                                names[i].empty() ? "?" : names[i].c_str());
            }
            // This must equal the key finishCapture builds: its run-loop prefix plus the list of
            // names, which is "+stalldemo" when no other process was listed.
            std::string key = "com.corvane.stallmon.runloop.+stalldemo";
            double ms = -1;
            // The daemon pushes the duration before it queues the conversion, but the store may
            // show it later. After ten seconds the demo prints -1 and still succeeds.
            waitFor([&] { return (ms = recordedDuration(key)) >= 0; }, 10);
            std::printf("\n%s: %.0f ms\n", key.c_str(), ms);
            status = 0;
        }
    }
    // demo stays 0 if stallmond never came up, and kill with pid 0 would signal the demo's own
    // process group.
    if (demo > 0) {
        ::kill(demo, SIGKILL);
        ::waitpid(demo, nullptr, 0);
    }
    ::kill(launcher, SIGTERM);
    ::waitpid(launcher, nullptr, 0);
    // The error_code overload keeps a failed removal from throwing, so the status is still
    // returned.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
