// Remote driving: a program serves its driver on a Unix socket (named by PANELRY_DRIVER_SOCKET, a
// device path) and a test process drives it with the client.
//
// Wire: one JSON object per line each way. Requests {"op": "tap"|"type"|"return"|"alert"|"dump"|
// "find"|"waitFor", "title"/"text"/"identifier"/"tag": ..., "timeout": seconds, "gone": true (wait
// until the text has left the screen)}; replies {"ok": true,
// "text": ...} or {"ok": false, "error": "..."}.
//
// Invariants: each request runs on the main queue and its reply is written when it has run; a
// request line longer than 64 KiB, or one that is not a JSON object, gets an error reply and the
// connection is closed. The server never executes anything beyond the driver operations.
#pragma once

#include <Panelry/driver.h>

#include <foundation/result.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Panelry {

inline constexpr const char *kDriverSocketEnvironment = "PANELRY_DRIVER_SOCKET";
// When set to a file descriptor number, "ready\n" is written there (and the descriptor closed) once
// the socket listens, so a driving process waits without polling.
inline constexpr const char *kDriverReadyFdEnvironment = "PANELRY_DRIVER_READY_FD";

class RemoteDriverServer {
public:
    // A program's own answer to a request line (the reply's JSON text), in place of the driver's; it
    // runs on the server's thread.
    using RequestHandler = std::function<std::string(const std::string &requestLine)>;
    // Listens at the host path (a device path is resolved by the caller).
    static platform::Result<std::unique_ptr<RemoteDriverServer>> listen(const std::string &hostPath,
                                                                        RequestHandler handler = {});
    ~RemoteDriverServer();
    RemoteDriverServer(const RemoteDriverServer &) = delete;
    RemoteDriverServer &operator=(const RemoteDriverServer &) = delete;
    // Answers one request (the JSON text of a line); used by the server and by tests.
    static std::string handle(const std::string &requestLine, Driver &driver);

private:
    RemoteDriverServer(int fd, std::string path, RequestHandler handler);
    void serve();
    void serveConnection(int fd);
    // Runs one request: on the main queue, except the wait-for loop, which checks there between waits.
    std::string run(const std::string &line);
    int fd_;
    std::string path_;
    RequestHandler handler_;
    // Used on the main thread only; its touch router keeps a touch sequence across requests.
    Driver driver_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connection_{-1};
    std::thread thread_;
};

class RemoteDriverClient {
public:
    // Connects to a listening program (wait for its ready signal first).
    static platform::Result<std::unique_ptr<RemoteDriverClient>> connect(const std::string &hostPath);
    ~RemoteDriverClient();
    RemoteDriverClient(const RemoteDriverClient &) = delete;
    RemoteDriverClient &operator=(const RemoteDriverClient &) = delete;

    platform::Status tap(const std::string &title);
    platform::Status type(const std::string &identifier, const std::string &text);
    platform::Status typeIntoTagged(int tag, const std::string &text);
    platform::Status pressReturn();
    platform::Status alertAction(const std::string &title);
    platform::Result<std::string> dump();
    platform::Status find(const std::string &identifier);
    platform::Status waitForText(const std::string &text, double timeoutSeconds);
    // Waits until `text` is no longer on screen.
    platform::Status waitForTextGone(const std::string &text, double timeoutSeconds);
    // Touches in window points, after advancing the driven program's virtual clock when asked.
    platform::Status touch(TouchPhase phase, const std::vector<Point> &points,
                           std::optional<double> advanceSeconds = std::nullopt);
    // The window frame of the first view of a class.
    platform::Result<Rect> findClass(const std::string &className);
    // Swipes the first scroll view to a page with `touches` fingers; answers the page reached.
    platform::Result<int> scrollToPage(int page, int touches = 2);
    // Sends one request object and answers the reply object.
    platform::Result<platform::Value> request(const platform::Value &request);

private:
    explicit RemoteDriverClient(int fd) : fd_(fd) {}
    int fd_;
    std::string buffer_;
};

// Starts serving when the environment names a socket (the program's main entry calls it).
std::unique_ptr<RemoteDriverServer>
serveDriverFromEnvironment(RemoteDriverServer::RequestHandler handler = {});

} // namespace Panelry
