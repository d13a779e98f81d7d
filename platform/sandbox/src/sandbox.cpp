// File-mode judgement of sandbox checks, test rules, and read extensions.
#include <sandbox/sandbox.h>

#include <foundation/error.h>

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::sandbox {

namespace {

struct Rule {
    pid_t pid;
    Operation op;
    std::string prefix;
    bool allow;
};

// One instance serves the whole process, and its lock guards the rules, the tokens and the
// failing-issue flag alike. The mutex is not recursive, so no function may call another that locks
// it while holding it.
struct State {
    std::mutex lock;
    std::vector<Rule> rules;
    std::unordered_map<std::string, std::string> tokens; // token -> path
    bool failNext = false;
};

State &state() {
    static State s;
    return s;
}

bool inGroups(const xpc::PeerIdentity &peer, gid_t gid) {
    return peer.gid == gid || std::find(peer.groups.begin(), peer.groups.end(), gid) != peer.groups.end();
}

// The permission bits (of rwx, as 4/2/1) that apply to `peer` for this file.
int bitsFor(const xpc::PeerIdentity &peer, const struct stat &st) {
    // The first class that matches decides alone, with no falling through to a wider one. With
    // mode 0604 a member of the file's group gets 0, although others get 4.
    if (peer.uid == st.st_uid)
        return (st.st_mode >> 6) & 7;
    if (inGroups(peer, st.st_gid))
        return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

// Every folder above the file must be searchable by the peer.
bool parentsSearchable(const xpc::PeerIdentity &peer, const std::string &path) {
    // Starting at index 1 skips the root folder itself. For "/a/b/doc" the loop tests "/a" and
    // "/a/b", then finds no further slash, so the file's own bits are left to the caller.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        struct stat st {};
        if (stat(path.substr(0, slash).c_str(), &st) != 0 || !(bitsFor(peer, st) & 1))
            return false;
    }
    return true;
}

std::optional<bool> ruleFor(pid_t pid, Operation op, const std::string &path) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    // Rules are scanned newest first, so a later rule overrides an earlier one that also matches.
    // The prefix is compared as plain text: "/tmp/a" matches "/tmp/ab" too.
    for (auto it = s.rules.rbegin(); it != s.rules.rend(); ++it)
        if ((it->pid == 0 || it->pid == pid) && it->op == op && path.rfind(it->prefix, 0) == 0)
            return it->allow;
    return std::nullopt;
}

} // namespace

const char *operationName(Operation op) {
    switch (op) {
    case Operation::ReadMetadata:
        return "file-read-metadata";
    case Operation::ReadData:
        return "file-read-data";
    case Operation::WriteData:
        return "file-write-data";
    }
    return "";
}

std::optional<Operation> operationNamed(std::string_view name) {
    // Comparing against operationName() keeps one table for both directions. A new operation must
    // be added to this list as well as to the switch.
    for (auto op : {Operation::ReadMetadata, Operation::ReadData, Operation::WriteData})
        if (name == operationName(op))
            return op;
    return std::nullopt;
}

bool check(const xpc::PeerIdentity &peer, Operation op, const std::string &path) {
    struct stat st {};
    // This comes before the rules, so even an allowing rule cannot grant a missing file or a
    // relative path.
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0)
        return false;
    // Rules are asked before the root shortcut, which lets a test deny a peer whose uid is 0.
    if (auto rule = ruleFor(peer.pid, op, path))
        return *rule;
    if (peer.uid == 0)
        return true;
    if (!parentsSearchable(peer, path))
        return false;
    switch (op) {
    // Metadata needs no permission bit on the file itself; passing the folder check above is
    // enough.
    case Operation::ReadMetadata:
        return true;
    case Operation::ReadData:
        return bitsFor(peer, st) & 4;
    case Operation::WriteData:
        return bitsFor(peer, st) & 2;
    }
    return false;
}

void addTestRule(pid_t pid, Operation op, const std::string &pathPrefix, bool allow) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    s.rules.push_back({pid, op, pathPrefix, allow});
}

void clearTestRules() {
    auto &s = state();
    std::lock_guard lock(s.lock);
    s.rules.clear();
    // Extensions issued earlier stop verifying here, so a reset leaves no token behind for the
    // next test.
    s.tokens.clear();
    s.failNext = false;
}

Result<std::string> issueReadExtension(const std::string &path) {
    auto &s = state();
    {
        std::lock_guard lock(s.lock);
        if (s.failNext) {
            // The flag is used up by the one issue it fails. The lock is released at the end of
            // this block and taken again below to store the token.
            s.failNext = false;
            return Error::posix(EPERM, path);
        }
    }
    uint8_t bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return Error::posix(errno, path);
    static const char *hex = "0123456789abcdef";
    std::string token;
    for (uint8_t b : bytes) {
        // The high half of each byte comes first, so 0xa3 becomes "a3" and 16 bytes give 32
        // digits.
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    std::lock_guard lock(s.lock);
    // Tokens are the keys, so one path may hold several at once and each of them verifies.
    s.tokens[token] = path;
    return token;
}

bool verifyReadExtension(const std::string &token, const std::string &path) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    auto it = s.tokens.find(token);
    return it != s.tokens.end() && it->second == path;
}

void failNextIssue() {
    auto &s = state();
    std::lock_guard lock(s.lock);
    s.failNext = true;
}

} // namespace platform::sandbox
