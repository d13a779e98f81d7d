// Process and device facts. Accounts are parsed from the root's "/etc/passwd" on every lookup (it
// is small, and tests rewrite it); the test tables (process names, current user, exit hook) sit
// behind one mutex.
#include <foundation/process.h>

#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

// The C library's own environment array, declared by hand so that environment() can walk it.
extern char **environ;

namespace platform::process {

namespace {

constexpr const char *kDefaultUser = "mobile";
constexpr size_t kMaxProcessName = 31;
constexpr double kFoundationVersionNumber = 1200.0;

// An entry in names overrides what /proc says about that pid: a string is the name to report,
// nullopt hides the process, and a pid without an entry is looked up for real.
struct TestState {
    std::mutex mutex;
    std::optional<std::string> userName;
    std::map<pid_t, std::optional<std::string>> names; // nullopt: no such process
    ExitHook exitHook;
    std::optional<double> foundationVersion;
};

TestState &testState() {
    static TestState *state = new TestState; // outlives every static destructor that may log or exit
    return *state;
}

// getline gives no last field after a closing separator, so that empty field is added by hand:
// "a:b:" yields "a", "b" and "". An empty line yields no fields.
std::vector<std::string> splitFields(const std::string &line, char separator) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        out.push_back(field);
    if (!line.empty() && line.back() == separator)
        out.emplace_back();
    return out;
}

// The line has the passwd layout name:password:uid:gid:comment:home:shell; the password and the
// comment are passed over. An empty shell still makes seven fields, because splitFields keeps the
// empty one after the last colon.
std::optional<Account> parseAccount(const std::string &line) {
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    auto f = splitFields(line, ':');
    if (f.size() < 7)
        return std::nullopt;
    Account a;
    a.name = f[0];
    char *end = nullptr;
    a.uid = static_cast<uid_t>(std::strtoul(f[2].c_str(), &end, 10));
    a.gid = static_cast<gid_t>(std::strtoul(f[3].c_str(), &end, 10));
    a.home = f[5];
    a.shell = f[6];
    return a;
}

// The first matching line wins. A file that can't be read gives the same nullopt as an account
// that isn't there.
template <typename Match> std::optional<Account> findAccount(Match match) {
    auto bytes = files::readFile("/etc/passwd");
    if (!bytes.ok())
        return std::nullopt;
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    std::string line;
    while (std::getline(in, line))
        if (auto a = parseAccount(line); a && match(*a))
            return a;
    return std::nullopt;
}

std::string readProcFile(pid_t p, const char *name) {
    std::ifstream in("/proc/" + std::to_string(p) + "/" + name, std::ios::binary);
    std::ostringstream out;
    // Streams to the end rather than asking for a size first, since files under /proc report a
    // size of zero.
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

std::string envOr(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? v : fallback;
}

} // namespace

pid_t pid() { return ::getpid(); }

std::string executablePath() {
    char buffer[4096];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string programName() { return lastPathComponent(executablePath()); }

std::vector<std::string> arguments() {
    std::string raw = readProcFile(::getpid(), "cmdline");
    std::vector<std::string> out;
    // Each argument ends in a NUL, so "ls\0-l\0" gives "ls" from 0 to 2, then "-l" from 3 to 5,
    // and stops at 6. Empty arguments are kept.
    for (size_t i = 0; i < raw.size();) {
        size_t end = raw.find('\0', i);
        if (end == std::string::npos)
            end = raw.size();
        out.push_back(raw.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> out;
    for (char **e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        // The split is at the first '=', so "A=b=c" maps A to "b=c". Entries without '=' are left
        // out, and emplace keeps the first of two equal names.
        if (eq != std::string_view::npos)
            out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

std::string hostName() {
    // A cut host name may come without a terminator; the zeroed buffer and the byte held back
    // supply one.
    char buffer[256] = {};
    return ::gethostname(buffer, sizeof buffer - 1) == 0 ? std::string(buffer) : std::string("localhost");
}

std::string machineName() {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

std::optional<Account> account(std::string_view name) {
    return findAccount([&](const Account &a) { return a.name == name; });
}

std::optional<Account> accountForUid(uid_t uid) {
    return findAccount([&](const Account &a) { return a.uid == uid; });
}

std::string currentUserName() {
    auto &s = testState();
    std::lock_guard lock(s.mutex);
    return s.userName.value_or(kDefaultUser);
}

// currentUserName returns a copy and has released the mutex by then, so the account file is read
// without holding it.
std::optional<Account> currentAccount() { return account(currentUserName()); }

void setCurrentUserName(std::optional<std::string> name) {
    auto &s = testState();
    std::lock_guard lock(s.mutex);
    s.userName = std::move(name);
}

// The test table is asked first, and its answer is final even when it is nullopt. Otherwise the
// name comes from the command line, then from "comm" when the command line is empty, as it is for
// kernel threads.
std::optional<std::string> nameForPid(pid_t p) {
    {
        auto &s = testState();
        std::lock_guard lock(s.mutex);
        if (auto it = s.names.find(p); it != s.names.end())
            return it->second;
    }
    // The command line's first word names the program in full; the kernel's "comm" is cut at 15.
    std::string cmdline = readProcFile(p, "cmdline");
    std::string name = lastPathComponent(cmdline.substr(0, cmdline.find('\0')));
    if (name.empty()) {
        name = readProcFile(p, "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
    }
    if (name.empty())
        return std::nullopt;
    // Only names read from /proc are cut to 31 bytes; a name from the test table is returned
    // whole.
    return name.substr(0, kMaxProcessName);
}

// Passing nullopt removes the override, so /proc answers for the pid again. To make a pid look
// dead, use setNoProcessForPid.
void setNameForPid(pid_t p, std::optional<std::string> name) {
    auto &s = testState();
    std::lock_guard lock(s.mutex);
    if (name)
        s.names[p] = std::move(*name);
    else
        s.names.erase(p);
}

void setNoProcessForPid(pid_t p) {
    auto &s = testState();
    std::lock_guard lock(s.mutex);
    s.names[p] = std::nullopt;
}

Result<Value> systemVersionDictionary() {
    PLATFORM_TRY_ASSIGN(Data bytes, files::readFile(kSystemVersionPath));
    PLATFORM_TRY_ASSIGN(Value v, plist::readValue(bytes));
    if (!v.isDictionary())
        return Error::make(kGeneralErrorDomain, kPropertyListReadCorruptError,
                           "SystemVersion.plist is not a dictionary");
    return v;
}

double foundationVersionNumber() {
    auto &s = testState();
    std::lock_guard lock(s.mutex);
    return s.foundationVersion.value_or(kFoundationVersionNumber);
}

void setFoundationVersionNumber(std::optional<double> version) {
    auto &s = testState();
    std::lock_guard lock(s.mutex);
    s.foundationVersion = version;
}

std::string locale() { return envOr("DEVICE_LOCALE", "en_US"); }

std::vector<std::string> languages() {
    std::vector<std::string> out;
    // Empty items are dropped: "en,,fr" gives en and fr, while "," leaves nothing and so falls
    // back to "en".
    for (auto &l : splitFields(envOr("DEVICE_LANGUAGES", "en"), ','))
        if (!l.empty())
            out.push_back(std::move(l));
    if (out.empty())
        out.emplace_back("en");
    return out;
}

std::string timeZoneName() { return envOr("TZ", "UTC"); }

void setExitHook(ExitHook hook) {
    auto &s = testState();
    std::lock_guard lock(s.mutex);
    s.exitHook = std::move(hook);
}

// With a hook installed this returns to its caller, so code after a call to it can still run.
void exit(int status) {
    ExitHook hook;
    {
        auto &s = testState();
        std::lock_guard lock(s.mutex);
        // Copied under the lock and called after it is released, so the hook may itself use the
        // functions here that take the same mutex.
        hook = s.exitHook;
    }
    if (hook) {
        hook(status);
        return;
    }
    std::exit(status);
}

} // namespace platform::process
