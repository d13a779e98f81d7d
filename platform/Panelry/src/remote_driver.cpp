// Remote driving over a Unix socket: the server in the driven program and the client in a test.
#include <Panelry/remote_driver.h>

#include "remote_driver_screen_ops.h"
#include <Panelry/driver_operations.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/json.h>
#include <foundation/log.h>

#include <dispatch/queue.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Panelry {
namespace {

// Lets a test drive the program's screens over a Unix socket, with one line of JSON per request
// and one per reply. The server's own thread accepts one connection at a time; run() passes each
// line to a custom handler if one is set, polls for waitFor itself, and sends other requests to
// handle() on the main thread. The client writes a request and blocks for its reply, so answers
// match requests by order alone. Both sides read through readLine(), whose buffer carries leftover
// bytes to the next call and is capped by this constant.
constexpr size_t kMaxLine = 64 * 1024;

// Reads errno, so it must be called before close() or anything else that can change it.
platform::Error socketError(const std::string &what) { return platform::Error::posix(errno, what); }

// Gives {"ok":true}, with "text" only when there is some, or {"ok":false} with "error". The
// failure's code is not sent, just its message.
std::string reply(const platform::Status &status, const std::string &text = {}) {
    platform::Value out = platform::Value::dictionary({{"ok", status.ok()}});
    if (!status.ok())
        out.set("error", status.error().localizedDescription());
    else if (!text.empty())
        out.set("text", text);
    return platform::json::write(out).valueOr("{\"ok\":false}");
}

bool writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; without it SIGPIPE would by default end the process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads one line into `line`; false at end of stream, on error or on an overlong line.
bool readLine(int fd, std::string &buffer, std::string &line) {
    while (true) {
        auto nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        // Tested before each read, so the buffer can pass the cap by one chunk at most: 65536 +
        // 4096 = 69632 bytes. A false return with the buffer over the cap comes from here only,
        // which is how serveConnection() tells an overlong line from a closed connection.
        if (buffer.size() > kMaxLine)
            return false;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool fillAddress(const std::string &path, sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // Needs room for the closing NUL: with the 108 bytes Linux gives sun_path, the longest path is
    // 107.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string field(const platform::Value &request, const char *key) { return request[key].textOr(); }

// The wait of a request: a number of seconds from 0 to a day (anything else counts as 0 or a day),
// so no request can overflow the clock's arithmetic.
platform::Duration timeoutOf(const platform::Value &request) {
    double seconds = request["timeout"].asDouble().value_or(0);
    // Written as a negation so that NaN, which fails every ordering comparison, also gives zero.
    if (!(seconds > 0))
        return platform::Duration::zero();
    return platform::seconds(std::min(seconds, 86400.0));
}

} // namespace

// ---- Server ----

platform::Result<std::unique_ptr<RemoteDriverServer>> RemoteDriverServer::listen(const std::string &hostPath,
                                                                                 RequestHandler handler) {
    sockaddr_un addr;
    if (!fillAddress(hostPath, addr))
        return platform::Error::make(platform::kPOSIXErrorDomain, ENAMETOOLONG,
                                     "socket path too long: " + hostPath);
    // Only a stale socket of an earlier run is replaced, never another kind of file.
    struct stat st;
    // lstat() does not follow a symbolic link, so a link to a socket counts as another kind of
    // file and is refused.
    if (::lstat(hostPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return platform::Error::make(platform::kPOSIXErrorDomain, EEXIST, "not a socket: " + hostPath);
        ::unlink(hostPath.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return socketError("socket");
    // The mode is set between bind() and listen(): nobody can connect before listen(), and by then
    // the mode already limits access to the owner.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::chmod(hostPath.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        // Built before close(), which could overwrite errno.
        platform::Error e = socketError("bind " + hostPath);
        ::close(fd);
        return e;
    }
    return std::unique_ptr<RemoteDriverServer>(new RemoteDriverServer(fd, hostPath, std::move(handler)));
}

RemoteDriverServer::RemoteDriverServer(int fd, std::string path, RequestHandler handler)
    : fd_(fd), path_(std::move(path)), handler_(std::move(handler)) {
    // Started last, as serve() uses the members from the moment the thread runs.
    thread_ = std::thread([this] { serve(); });
}

RemoteDriverServer::~RemoteDriverServer() {
    // The order matters: the flag first, so the loops stop once woken; then shutdown() on both
    // sockets, which wakes a blocked accept or read; then the join. The listening descriptor is
    // closed after the join, so the thread cannot call accept4() on a number reused for something
    // else.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    int connection = connection_.exchange(-1);
    if (connection >= 0)
        ::shutdown(connection, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
}

void RemoteDriverServer::serve() {
    while (!stopping_) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Any failure but an interrupted call ends the thread, including the one the destructor's
        // shutdown() causes.
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        connection_ = client;
        // A second client waits in the listen queue until this one disconnects.
        serveConnection(client);
        connection_.exchange(-1);
        ::close(client);
    }
}

void RemoteDriverServer::serveConnection(int fd) {
    std::string buffer, line;
    while (!stopping_) {
        if (!readLine(fd, buffer, line)) {
            if (buffer.size() > kMaxLine)
                writeAll(
                    fd, reply(platform::Error::make(kDriverErrorDomain, kDriverRefused, "request too long")) +
                            "\n");
            return;
        }
        if (!writeAll(fd, run(line) + "\n"))
            return;
    }
}

std::string RemoteDriverServer::run(const std::string &line) {
    if (handler_)
        return handler_(line);
    auto parsed = platform::json::read(line);
    // Handled here rather than in handle(), so the main thread is held only for each look at the
    // screen and can work between looks.
    if (parsed.ok() && parsed->isDictionary() && field(*parsed, "op") == "waitFor") {
        // With "className": a view of that class instead of a text.
        const std::string *className = (*parsed)["className"].asText();
        const std::string text = className ? "a view of class " + *className : field(*parsed, "text");
        // "gone": wait until the text has left the screen instead.
        const bool gone = (*parsed)["gone"].asBool().value_or(false);
        platform::MonotonicTime deadline = platform::Clock::deadlineAfter(timeoutOf(*parsed));
        while (true) {
            bool shown = false;
            platform::Queue::performOnMainAndWait([&] {
                Driver driver;
                driver.pump();
                shown = className ? driver.find(Query::className(*className)) != nullptr
                                  : driver.dump().find(text) != std::string::npos;
            });
            // Covers both waits: with gone false it ends once the text or view is shown, with gone
            // true once it is not.
            if (shown != gone)
                return reply({});
            platform::MonotonicTime now = platform::Clock::monotonic();
            // Tested after the look, so a timeout of 0 still checks the screen once.
            if (now >= deadline)
                return reply(
                    platform::Error::make(kDriverErrorDomain, kDriverTimedOut,
                                          "timed out waiting for \"" + text + (gone ? "\" to go" : "\"")));
            // Sleeps 20 ms, or just what is left: with 5 ms to go it sleeps 5 ms and then looks
            // once more at the deadline.
            platform::Clock::sleepFor(
                std::min<platform::Duration>(std::chrono::milliseconds(20), deadline - now));
        }
    }
    std::string out;
    platform::Queue::performOnMainAndWait([&] { out = handle(line, driver_); });
    return out;
}

std::string RemoteDriverServer::handle(const std::string &requestLine, Driver &driver) {
    auto parsed = platform::json::read(requestLine);
    if (!parsed.ok() || !parsed->isDictionary())
        return reply(
            platform::Error::make(kDriverErrorDomain, kDriverRefused, "a request is one JSON object"));
    const platform::Value &request = *parsed;
    const std::string op = field(request, "op");
    // Screen operations come first and registered ones last, so a registered operation cannot
    // replace a built-in one of the same name.
    if (auto served = handleScreenDriverOp(op, request, driver))
        return *served;
    if (op == "tap")
        return reply(driver.tap(field(request, "title")));
    // A tag wins over an identifier. Its range is checked before the cast, since 4294967301 would
    // otherwise turn into 5 and reach the wrong control. With neither, the text goes to
    // driver.type().
    if (op == "type") {
        // A control without an identifier is reached by its tag.
        if (auto tag = request["tag"].asInt64())
            return reply(*tag >= INT_MIN && *tag <= INT_MAX
                             ? driver.typeInto(Query::tagged(static_cast<int>(*tag)), field(request, "text"))
                             : platform::Status(platform::Error::make(kDriverErrorDomain, kDriverNotFound,
                                                                      "no such tag")));
        std::string id = field(request, "identifier");
        return reply(id.empty() ? driver.type(field(request, "text"))
                                : driver.typeInto(Query::identifier(id), field(request, "text")));
    }
    if (op == "return")
        return reply(driver.pressReturn());
    if (op == "alert")
        return reply(driver.tapAlertAction(field(request, "title")));
    if (op == "dump") {
        driver.pump();
        return reply({}, driver.dump());
    }
    if (op == "find") {
        bool found = driver.find(Query::identifier(field(request, "identifier"))) != nullptr;
        return reply(found ? platform::Status{}
                           : platform::Status(
                                 platform::Error::make(kDriverErrorDomain, kDriverNotFound, "not found")));
    }
    // run() answers waitFor itself, so a request reaches this only when handle() is called another
    // way.
    if (op == "waitFor")
        return reply(driver.waitForText(field(request, "text"), timeoutOf(request)));
    if (auto added = registeredDriverOperation(op)) {
        auto answer = (*added)(request, driver);
        return answer.ok() ? reply({}, *answer) : reply(answer.error());
    }
    return reply(
        platform::Error::make(kDriverErrorDomain, kDriverRefused, "unknown operation \"" + op + "\""));
}

std::unique_ptr<RemoteDriverServer> serveDriverFromEnvironment(RemoteDriverServer::RequestHandler handler) {
    const char *devicePath = std::getenv(kDriverSocketEnvironment);
    if (!devicePath || !*devicePath)
        return nullptr;
    auto host = platform::device::hostPath(devicePath);
    if (!host.ok()) {
        platform::log::toSystemLog(platform::log::Level::Error, "Panelry",
                                   "driver socket path refused: " + host.error().localizedDescription());
        return nullptr;
    }
    auto server = RemoteDriverServer::listen(*host, std::move(handler));
    if (!server.ok()) {
        platform::log::toSystemLog(platform::log::Level::Error, "Panelry",
                                   "driver socket not served: " + server.error().localizedDescription());
        return nullptr;
    }
    // Written after listen() has succeeded, so a process waiting on this descriptor can connect as
    // soon as it reads the line.
    if (const char *readyFd = std::getenv(kDriverReadyFdEnvironment)) {
        char *end = nullptr;
        long fd = std::strtol(readyFd, &end, 10);
        // The whole value must be a number, so "7x" is refused, and descriptors 0 to 2 are left
        // alone as the standard streams.
        if (end && *end == '\0' && fd > 2) {
            ssize_t written = ::write(static_cast<int>(fd), "ready\n", 6);
            (void)written; // a driving process that went away is not the program's concern
            ::close(static_cast<int>(fd));
        }
    }
    return std::move(server).value();
}

// ---- Client ----

platform::Result<std::unique_ptr<RemoteDriverClient>>
RemoteDriverClient::connect(const std::string &hostPath) {
    sockaddr_un addr;
    if (!fillAddress(hostPath, addr))
        return platform::Error::make(platform::kPOSIXErrorDomain, ENAMETOOLONG,
                                     "socket path too long: " + hostPath);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return socketError("socket");
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        platform::Error e = socketError("connect " + hostPath);
        ::close(fd);
        return e;
    }
    return std::unique_ptr<RemoteDriverClient>(new RemoteDriverClient(fd));
}

RemoteDriverClient::~RemoteDriverClient() { ::close(fd_); }

// Nothing here locks, so calls on one client must not overlap: two threads could take each other's
// replies.
platform::Result<platform::Value> RemoteDriverClient::request(const platform::Value &request) {
    PLATFORM_TRY_ASSIGN(std::string text, platform::json::write(request));
    if (!writeAll(fd_, text + "\n"))
        return socketError("send");
    std::string line;
    // buffer_ is a member so that bytes read past this reply's newline are kept for the next one.
    if (!readLine(fd_, buffer_, line))
        return platform::Error::make(platform::kPOSIXErrorDomain, ECONNRESET,
                                     "the driven program closed the connection");
    PLATFORM_TRY_ASSIGN(platform::Value answer, platform::json::read(line));
    if (!answer.isDictionary())
        return platform::Error::make(kDriverErrorDomain, kDriverRefused, "a reply is one JSON object");
    return answer;
}

namespace {
// Errors of the connection pass through unchanged. An error reported by the server arrives as
// kDriverRefused whatever its code was there, so a timeout and a missing control differ only in
// their message.
platform::Status statusOf(platform::Result<platform::Value> answer) {
    if (!answer.ok())
        return std::move(answer).error();
    if ((*answer)["ok"].asBool().value_or(false))
        return {};
    return platform::Error::make(kDriverErrorDomain, kDriverRefused, (*answer)["error"].textOr());
}
} // namespace

platform::Status RemoteDriverClient::tap(const std::string &title) {
    return statusOf(request(platform::Value::dictionary({{"op", "tap"}, {"title", title}})));
}

platform::Status RemoteDriverClient::type(const std::string &identifier, const std::string &text) {
    return statusOf(
        request(platform::Value::dictionary({{"op", "type"}, {"identifier", identifier}, {"text", text}})));
}

platform::Status RemoteDriverClient::typeIntoTagged(int tag, const std::string &text) {
    return statusOf(request(
        platform::Value::dictionary({{"op", "type"}, {"tag", static_cast<int64_t>(tag)}, {"text", text}})));
}

platform::Status RemoteDriverClient::pressReturn() {
    return statusOf(request(platform::Value::dictionary({{"op", "return"}})));
}

platform::Status RemoteDriverClient::alertAction(const std::string &title) {
    return statusOf(request(platform::Value::dictionary({{"op", "alert"}, {"title", title}})));
}

platform::Result<std::string> RemoteDriverClient::dump() {
    PLATFORM_TRY_ASSIGN(platform::Value answer, request(platform::Value::dictionary({{"op", "dump"}})));
    if (!answer["ok"].asBool().value_or(false))
        return platform::Error::make(kDriverErrorDomain, kDriverRefused, answer["error"].textOr());
    return answer["text"].textOr();
}

platform::Status RemoteDriverClient::find(const std::string &identifier) {
    return statusOf(request(platform::Value::dictionary({{"op", "find"}, {"identifier", identifier}})));
}

// Blocks until the server answers, which may take the whole timeout; the server reads a negative
// value as 0 and cuts one above 86400 seconds to that.
platform::Status RemoteDriverClient::waitForText(const std::string &text, double timeoutSeconds) {
    return statusOf(request(
        platform::Value::dictionary({{"op", "waitFor"}, {"text", text}, {"timeout", timeoutSeconds}})));
}

platform::Status RemoteDriverClient::waitForTextGone(const std::string &text, double timeoutSeconds) {
    return statusOf(request(platform::Value::dictionary(
        {{"op", "waitFor"}, {"text", text}, {"gone", true}, {"timeout", timeoutSeconds}})));
}

} // namespace Panelry
