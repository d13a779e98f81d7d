// Unique names, links and extended attributes (always in the "user." namespace).
#include <foundation/files.h>

#include <foundation/device_root.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits.h>
#include <random>

namespace platform::files {

namespace {

constexpr size_t kShortestRun = 6; // the fewest trailing "X" a template may end in
constexpr int kAttempts = 200;
// Goes through userName like other names, so the stored attribute is "user.excluded-from-backup".
constexpr const char *kExcludedFromBackup = "excluded-from-backup";

// Added on the way in and cut off again by extendedAttributeNames, so callers see names without
// the prefix.
std::string userName(std::string_view name) { return "user." + std::string(name); }

// The length of the run of "X" that ends the template.
size_t trailingRun(std::string_view pathTemplate) {
    size_t run = 0;
    // The length is tested first, so an empty template or one made wholly of "X" stops in range.
    // "/tmp/log-XXXXXX" gives 6.
    while (run < pathTemplate.size() && pathTemplate[pathTemplate.size() - 1 - run] == 'X')
        ++run;
    return run;
}

// Fills the whole trailing run with random letters and digits and lets `make` create the item with
// O_EXCL semantics, trying again while the name is taken. The name is put back into the device form.
template <typename Make> Result<std::string> makeUnique(std::string_view pathTemplate, Make make) {
    size_t run = trailingRun(pathTemplate);
    if (run < kShortestRun)
        return Error::posix(EINVAL, pathTemplate);
    // The last component is left unresolved, as the item is still to be created. The run is
    // counted from the end, so the host and device forms may differ in length before it.
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(pathTemplate, device::FollowLast::No));
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded at its first use, so no lock is needed.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Both bounds are included, hence the minus one: 62 characters give 0 to 61.
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        for (size_t i = host.size() - run; i < host.size(); ++i)
            host[i] = kAlphabet[pick(random)];
        // `make` must leave errno as its failing call set it, because it decides below whether to
        // try again.
        if (make(host.c_str())) {
            std::string out(pathTemplate);
            // Copies just the random tail into the template: "/tmp/a-XXXXXX" with a host path
            // ending in "k3Zp0Q" becomes "/tmp/a-k3Zp0Q".
            out.replace(out.size() - run, run, host.substr(host.size() - run));
            return out;
        }
        // Another name helps only when this one was taken; an error such as a missing folder is
        // returned at once.
        if (errno != EEXIST)
            return Error::posix(errno, pathTemplate);
    }
    return Error::posix(EEXIST, pathTemplate);
}

} // namespace

Result<std::string> makeUniqueFile(std::string_view pathTemplate) {
    return makeUnique(pathTemplate, [](const char *p) {
        // O_EXCL makes the check and the creation one step, so two callers cannot get the same
        // file. It is closed again and left empty; the caller opens it by the returned name.
        int fd = ::open(p, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    });
}

Result<std::string> makeUniqueFolder(std::string_view pathTemplate) {
    // mkdir fails with EEXIST on an existing name, which gives the exclusive creation makeUnique
    // relies on.
    return makeUnique(pathTemplate, [](const char *p) { return ::mkdir(p, 0700) == 0; });
}

Status createSymbolicLink(std::string_view path, std::string_view target) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path, device::FollowLast::No));
    // The target is stored as given, not turned into a host path, and need not exist.
    if (::symlink(std::string(target).c_str(), host.c_str()) != 0)
        return Error::posix(errno, path);
    return {};
}

Result<std::string> readSymbolicLink(std::string_view path) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path, device::FollowLast::No));
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(host.c_str(), buffer, sizeof buffer);
    if (n < 0)
        return Error::posix(errno, path);
    // readlink writes no terminating zero, so the length must come from `n`. The text is the
    // link's own, not resolved.
    return std::string(buffer, static_cast<size_t>(n));
}

Status createHardLink(std::string_view path, std::string_view existing) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path, device::FollowLast::No));
    PLATFORM_TRY_ASSIGN(std::string source, device::hostPath(existing, device::FollowLast::No));
    // Neither name has its last link resolved, so a link at `existing` gets a second name itself.
    // A failure names `path`, even when `existing` is what is missing.
    if (::link(source.c_str(), host.c_str()) != 0)
        return Error::posix(errno, path);
    return {};
}

Status setExtendedAttribute(std::string_view path, std::string_view name, const Data &value) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    // The flags are 0: the attribute is created or its value replaced.
    if (::setxattr(host.c_str(), userName(name).c_str(), value.data(), value.size(), 0) != 0)
        return Error::posix(errno, path);
    return {};
}

Result<Data> extendedAttribute(std::string_view path, std::string_view name) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    std::string key = userName(name);
    for (;;) {
        // The first call asks for the size alone and the second fetches the value. If it grew in
        // between, the loop starts again with the new size.
        ssize_t size = ::getxattr(host.c_str(), key.c_str(), nullptr, 0);
        if (size < 0)
            return Error::posix(errno, path);
        Data out(static_cast<size_t>(size));
        ssize_t n = ::getxattr(host.c_str(), key.c_str(), out.data(), out.size());
        if (n >= 0) {
            // The value may have shrunk since its size was asked.
            out.resize(static_cast<size_t>(n));
            return out;
        }
        if (errno != ERANGE) // ERANGE: it grew between the two calls
            return Error::posix(errno, path);
    }
}

Status removeExtendedAttribute(std::string_view path, std::string_view name) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    if (::removexattr(host.c_str(), userName(name).c_str()) != 0)
        return Error::posix(errno, path);
    return {};
}

Result<std::vector<std::string>> extendedAttributeNames(std::string_view path) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    for (;;) {
        ssize_t size = ::listxattr(host.c_str(), nullptr, 0);
        if (size < 0)
            return Error::posix(errno, path);
        std::string buffer(static_cast<size_t>(size), '\0');
        ssize_t n = ::listxattr(host.c_str(), buffer.data(), buffer.size());
        // The list grew between the two calls, so its size is asked again.
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0)
            return Error::posix(errno, path);
        std::vector<std::string> names;
        // The names lie one after another, each ended by a zero byte. "user.a" and "security.b"
        // take 7 and 11 bytes, and the result holds just "a".
        for (size_t i = 0; i < static_cast<size_t>(n);) {
            std::string entry(buffer.c_str() + i);
            i += entry.size() + 1;
            if (entry.rfind("user.", 0) == 0)
                names.push_back(entry.substr(5));
        }
        return names;
    }
}

Status setExcludedFromBackup(std::string_view path, bool excluded) {
    // The value "1" is not looked at later; isExcludedFromBackup asks only whether the attribute
    // can be read.
    if (excluded)
        return setExtendedAttribute(path, kExcludedFromBackup, Data{'1'});
    Status s = removeExtendedAttribute(path, kExcludedFromBackup);
    // ENODATA means the mark was not there, which is the state asked for, so clearing it twice
    // succeeds.
    if (!s.ok() && s.error().code() == ENODATA)
        return {};
    return s;
}

// Any failure answers false, so a missing file counts as not excluded.
bool isExcludedFromBackup(std::string_view path) { return extendedAttribute(path, kExcludedFromBackup).ok(); }

} // namespace platform::files
