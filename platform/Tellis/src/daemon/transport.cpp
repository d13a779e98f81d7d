// The listening and the dialing end of a link.
#include <TellisDaemon/transport.h>

#include <Tellis/constants.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/plist.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tellis {

using namespace platform;
using xpc::FileDescriptor;

namespace {

constexpr double kDialInterval = 1.0;

// A socket address naming `name` in the folder open as `folder`: short whatever the folder's path.
sockaddr_un addressIn(int folder, const std::string &name, socklen_t &length) {
    // The path goes through the open descriptor because sun_path has room for only 108 bytes on
    // Linux. Folder 7 and the name "link.sock" give "/proc/self/fd/7/link.sock", 25 characters, so
    // the length is 2 for the family, 25, and 1 for the closing zero: 28. The descriptor must stay
    // open until bind or connect has used the address.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

Result<FileDescriptor> openFolder(const std::string &hostFolder) {
    // O_PATH is enough, since the descriptor only marks a place in the file system and the folder
    // is never listed or read through it.
    int fd = ::open(hostFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, "open " + hostFolder);
    return FileDescriptor(fd);
}

class Listening : public LinkTransport {
public:
    static Result<std::unique_ptr<LinkTransport>> make(std::shared_ptr<Endpoint> endpoint) {
        const std::string folderPath = std::filesystem::path(kTellisLinkSocketPath).parent_path().string();
        PLATFORM_TRY(files::createPrivateFolder("/run"));
        PLATFORM_TRY(files::createPrivateFolder(folderPath));
        PLATFORM_TRY_ASSIGN(std::string hostFolder, device::hostPath(folderPath));
        PLATFORM_TRY_ASSIGN(FileDescriptor folder, openFolder(hostFolder));
        const std::string name = std::filesystem::path(kTellisLinkSocketPath).filename().string();
        // A socket nobody answers on is what an ended daemon left behind.
        if (dialLinkSocket(hostFolder + "/" + name).ok())
            return Error::make(TellisErrorDomain, TellisErrorRefused,
                               "another daemon listens on the link socket");
        ::unlinkat(folder.get(), name.c_str(), 0);
        FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid())
            return Error::posix(errno, "make the link socket");
        socklen_t length = 0;
        sockaddr_un address = addressIn(folder.get(), name, length);
        // Bind creates the name itself and fails with EADDRINUSE if it exists, hence the unlink
        // before it.
        if (::bind(socket.get(), reinterpret_cast<sockaddr *>(&address), length) != 0)
            return Error::posix(errno, "bind the link socket");
        // The mode is set between bind and listen: a socket that does not listen yet refuses
        // connections, so nobody connects under the wider mode bind may have left.
        if (::fchmodat(folder.get(), name.c_str(), 0600, 0) != 0)
            return Error::posix(errno, "set the link socket's mode");
        if (::listen(socket.get(), 8) != 0)
            return Error::posix(errno, "listen on the link socket");
        FileDescriptor stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        auto self = std::unique_ptr<Listening>(
            new Listening(std::move(endpoint), std::move(socket), std::move(stop)));
        // Started last, when the sockets it polls are in place. The raw pointer stays good when
        // the unique_ptr moves, as the object itself does not, and the destructor joins the thread
        // before the object goes.
        self->thread_ = std::thread([raw = self.get()] { raw->run(); });
        return std::unique_ptr<LinkTransport>(std::move(self));
    }
    // The write makes stop_ readable, which wakes the poll in run(). The join has to come before
    // the members are destroyed, or the thread could poll descriptors already closed.
    ~Listening() override {
        uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        if (thread_.joinable())
            thread_.join();
    }

private:
    Listening(std::shared_ptr<Endpoint> endpoint, FileDescriptor socket, FileDescriptor stop)
        : endpoint_(std::move(endpoint)), socket_(std::move(socket)), stop_(std::move(stop)) {}

    void run() {
        for (;;) {
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Looked at before the socket, so a connection that arrives together with the stop is
            // not accepted. Nothing reads the eventfd, so it stays readable once written.
            if (fds[1].revents)
                return;
            int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Asked anew for each connection. The dialing end sees its connect succeed and then
            // the socket close.
            if (!endpoint_->linksAllowed()) {
                ::close(fd);
                continue;
            }
            endpoint_->attachLink(FileDescriptor(fd));
        }
    }

    std::shared_ptr<Endpoint> endpoint_;
    FileDescriptor socket_;
    FileDescriptor stop_;
    std::thread thread_;
};

class Dialing : public LinkTransport {
public:
    // The first tick runs right here, on the caller's thread, so a first dial is over before the
    // constructor returns; the later ones run on the endpoint's queue.
    Dialing(std::shared_ptr<Endpoint> endpoint, std::string path)
        : endpoint_(std::move(endpoint)), path_(std::move(path)),
          alive_(std::make_shared<std::atomic<bool>>(true)) {
        tick(endpoint_, path_, alive_);
    }
    // Does not wait: a tick already past its test may still finish its dial, and a queued one
    // finds the flag false and ends the chain. The flag is shared so that a tick outliving this
    // object can still read it.
    ~Dialing() override { *alive_ = false; }

private:
    // Dials when there is no link, then looks again a second later.
    static void tick(const std::shared_ptr<Endpoint> &endpoint, const std::string &path,
                     const std::shared_ptr<std::atomic<bool>> &alive) {
        if (!*alive)
            return;
        // A failed dial is neither logged nor returned; the next tick is the retry.
        if (endpoint->wantsDial()) {
            auto socket = dialLinkSocket(path);
            if (socket.ok())
                endpoint->attachLink(std::move(*socket));
        }
        // The queued block holds the endpoint weakly, so waiting does not keep it alive, and the
        // chain ends when it is gone. The next tick is queued only after this dial has returned,
        // so two ticks of one chain never overlap.
        std::weak_ptr<Endpoint> w = endpoint;
        endpoint->queue()->asyncAfter(seconds(kDialInterval), [w, path, alive] {
            if (auto e = w.lock())
                tick(e, path, alive);
        });
    }

    std::shared_ptr<Endpoint> endpoint_;
    std::string path_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace

// Serves both ends: the dialing one to make its link, the listening one to learn whether another
// daemon still answers on the socket before it takes the name.
Result<FileDescriptor> dialLinkSocket(const std::string &hostPath) {
    std::filesystem::path path(hostPath);
    PLATFORM_TRY_ASSIGN(FileDescriptor folder, openFolder(path.parent_path().string()));
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return Error::posix(errno, "make a socket");
    socklen_t length = 0;
    sockaddr_un address = addressIn(folder.get(), path.filename().string(), length);
    if (::connect(socket.get(), reinterpret_cast<sockaddr *>(&address), length) != 0)
        return Error::posix(errno, "dial the link");
    return socket;
}

// The configuration file chooses the end. If it cannot be read, this side listens; if it can, this
// side dials, and a file that does not parse or gives a relative path such as "run/link" is an
// error, not a reason to listen.
Result<std::unique_ptr<LinkTransport>> LinkTransport::start(std::shared_ptr<Endpoint> endpoint) {
    auto bytes = files::readFile(kTellisLinkConfigPath);
    if (!bytes.ok())
        return Listening::make(std::move(endpoint));
    PLATFORM_TRY_ASSIGN(Value config, plist::readValue(*bytes));
    const std::string *path = config[kTellisLinkPathKey].asText();
    if (!path || path->empty() || (*path)[0] != '/')
        return Error::make(TellisErrorDomain, TellisErrorBadRequest,
                           std::string(kTellisLinkConfigPath) + " names no link socket");
    return std::unique_ptr<LinkTransport>(new Dialing(std::move(endpoint), *path));
}

} // namespace tellis
