// xpc-test-client: clients that misbehave on purpose, as real processes, for the listener's tests.
// They speak the wire format over raw sockets, so they can do what the library never would.
//
//   bad NAME KIND COUNT     COUNT processes one after another, each sending one undecodable frame
//                           (KIND: oversized, truncated, garbage, array) and waiting for the end
//   idle NAME COUNT         COUNT connections that send nothing; "ready" on stdout, then holds them
//                           until stdin ends
//   race NAME TRIES         TRIES times: connect, fork a child, exec /bin/cat; the child sends a
//                           request once the exec happened. Prints "granted G of TRIES"
//   exec NAME PROGRAM       sends a request, then execs PROGRAM ("continue FD") on the same socket,
//                           which sends another; exits 0 when both were answered, 3 when only the first
//   continue FD             sends a request on FD; exits 0 when answered
#include <xpc/frame.h>

#include <foundation/plist.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platform::xpc;

namespace {

// Connects to the service socket by a path relative to its folder (a device root may be long).
int connectTo(const std::string &name, bool passCredentials) {
    const char *root = std::getenv("DEVICE_ROOT");
    if (!root || ::chdir((std::string(root) + "/run/xpc").c_str()) != 0)
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0); // no close-on-exec: the socket survives exec
    if (fd < 0)
        return -1;
    if (passCredentials) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", name.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, uint8_t *into, size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, into, size);
        if (n <= 0)
            return false;
        into += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendFrame(int fd, uint32_t flags, uint64_t id, const Data &body, size_t declared) {
    FrameHeader header{static_cast<uint32_t>(declared), flags, id, 0};
    auto bytes = encodeHeader(header);
    return writeAll(fd, bytes.data(), bytes.size()) && writeAll(fd, body.data(), body.size());
}

// Sends a request and reads frames until its reply (true) or the end of the socket (false).
bool ask(int fd, uint64_t id) {
    Message request;
    request.setString("op", "secret");
    Data body = encodeBody(request).value();
    if (!sendFrame(fd, kFrameWantsReply, id, body, body.size()))
        return false;
    for (;;) {
        uint8_t raw[kFrameHeaderSize];
        if (!readAll(fd, raw, sizeof(raw)))
            return false;
        FrameHeader header = decodeHeader(raw);
        std::vector<uint8_t> rest(header.bodyLength);
        if (!readAll(fd, rest.data(), rest.size()))
            return false;
        if (header.flags & kFrameInvalidate)
            return false;
        if ((header.flags & kFrameIsReply) && header.replyTo == id)
            return true;
    }
}

void drainUntilEnd(int fd) {
    uint8_t sink[4096];
    while (::read(fd, sink, sizeof(sink)) > 0) {
    }
}

int runBad(const std::string &name, const std::string &kind, int count) {
    Data array =
        plist::write(Value::array({Value("not"), Value("a"), Value("dictionary")}), plist::Format::Binary)
            .value();
    for (int i = 0; i < count; ++i) {
        pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            int fd = connectTo(name, true);
            if (fd < 0)
                ::_exit(2);
            if (kind == "oversized") {
                sendFrame(fd, 0, 1, {}, 0xffffffffu);
            } else if (kind == "truncated") {
                writeAll(fd, "\x10\x00\x00\x00\x00", 5);
                ::shutdown(fd, SHUT_WR);
            } else if (kind == "garbage") {
                Data junk(32, 0x5a);
                sendFrame(fd, 0, 1, junk, junk.size());
            } else {
                sendFrame(fd, 0, 1, array, array.size());
            }
            drainUntilEnd(fd);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}

int runIdle(const std::string &name, int count) {
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        int fd = connectTo(name, true);
        if (fd < 0) {
            std::fprintf(stderr, "xpc-test-client: connect %d: %s\n", i, std::strerror(errno));
            return 1;
        }
        held.push_back(fd);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

int runRace(const std::string &name, int tries) {
    int results[2];
    if (::pipe(results) != 0)
        return 1;
    for (int i = 0; i < tries; ++i) {
        pid_t attempt = ::fork();
        if (attempt < 0)
            return 1;
        if (attempt == 0) {
            ::close(results[0]);
            int fd = connectTo(name, false);
            int execed[2], keep[2];
            if (fd < 0 || ::pipe2(execed, O_CLOEXEC) != 0 || ::pipe(keep) != 0)
                ::_exit(2);
            pid_t sender = ::fork();
            if (sender == 0) {
                ::close(execed[1]);
                ::close(keep[0]);
                char c;
                (void)!::read(execed[0], &c, 1); // ends when the parent's exec closes its end
                char granted = ask(fd, 1) ? '1' : '0';
                (void)!::write(results[1], &granted, 1);
                ::_exit(0);
            }
            // The connecting process becomes an entitled program that lives as long as the sender.
            ::dup2(keep[0], 0);
            ::close(keep[1]);
            ::execl("/bin/cat", "cat", nullptr);
            ::_exit(127);
        }
        ::waitpid(attempt, nullptr, 0); // cat ends with its sender
    }
    ::close(results[1]);
    int granted = 0, answered = 0;
    char c;
    while (::read(results[0], &c, 1) == 1) {
        ++answered;
        granted += c == '1';
    }
    std::printf("granted %d of %d\n", granted, answered);
    return answered == tries ? 0 : 1;
}

int runExec(const std::string &name, const std::string &program) {
    int fd = connectTo(name, true);
    if (fd < 0 || !ask(fd, 1))
        return 2;
    std::string arg = std::to_string(fd);
    ::execl(program.c_str(), program.c_str(), "continue", arg.c_str(), nullptr);
    return 127;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "bad")
        return runBad(args[1], args[2], std::atoi(args[3].c_str()));
    if (args.size() == 3 && args[0] == "idle")
        return runIdle(args[1], std::atoi(args[2].c_str()));
    if (args.size() == 3 && args[0] == "race")
        return runRace(args[1], std::atoi(args[2].c_str()));
    if (args.size() == 3 && args[0] == "exec")
        return runExec(args[1], args[2]);
    if (args.size() == 2 && args[0] == "continue")
        return ask(std::atoi(args[1].c_str()), 2) ? 0 : 3;
    std::fprintf(stderr, "usage: xpc-test-client bad|idle|race|exec|continue ...\n");
    return 64;
}
