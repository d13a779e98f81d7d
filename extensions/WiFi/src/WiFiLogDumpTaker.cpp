// The dump and capture requests and what their replies mean.
#include <WiFi/WiFiLogDumpTaker.h>

#include <foundation/log.h>

#include <cstdio>

using namespace platform::xpc;

namespace {

// The "rc" of a reply: a success begins with the five characters "rc.ok".
bool succeeded(const Message &reply) {
    // A reply without "rc" gives no string here, so it counts as a failure just like one with
    // another code.
    const std::string *rc = reply.string("rc");
    // Only the first five characters are compared, so "rc.okay" passes and "rc.fail" does not. A
    // shorter text such as "rc.o" simply compares unequal, since position 0 is valid in a string
    // of any length.
    return rc && rc->compare(0, 5, "rc.ok") == 0;
}

// The configuration as the capture daemon reads it: the quotes of the declaration, the document
// type and the plist element written as "%22".
constexpr const char *kCCConfigTemplate = "<?xml version=%%221.0%%22 encoding=%%22UTF-8%%22?>\n"
                                          "<!DOCTYPE plist PUBLIC %%22-//Corvane//DTD PLIST 1.0//EN%%22 "
                                          "%%22http://www.corvane.com/DTDs/PropertyList-1.0.dtd%%22>\n"
                                          "<plist version=%%221.0%%22>\n"
                                          "<dict>\n"
                                          "\t<key>CCConfig</key>\n"
                                          "\t<dict>\n"
                                          "\t\t<key>CCConfigurePipe</key>\n"
                                          "\t\t<dict>\n"
                                          "\t\t\t<key>com.corvane.driver.CorvaneBCMWLANCore0</key>\n"
                                          "\t\t\t<dict>\n"
                                          "\t\t\t\t<key>%s</key>\n"
                                          "\t\t\t\t<dict>\n"
                                          "\t\t\t\t\t<key>%s</key>\n"
                                          "\t\t\t\t\t<string>%s</string>\n"
                                          "\t\t\t\t</dict>\n"
                                          "\t\t\t</dict>\n"
                                          "\t\t</dict>\n"
                                          "\t</dict>\n"
                                          "</dict>\n"
                                          "</plist>\n";

} // namespace

// Makes a new serial queue and connection at each call and keeps both in members. The callers pass
// event_queue on for their replies, so this has to run before they send. A null return means no
// connection could be made.
ConnectionRef WiFiLogDumpTaker::XPCConnection(const char *serviceName) {
    event_queue = platform::Queue::serial(serviceName);
    xpc_connection = Connection::create(serviceName, event_queue, true);
    if (!xpc_connection)
        return nullptr;
    connected = true;
    // The object owns the connection, and the connection holds this handler; a strong pointer here
    // would close a cycle and keep both alive. shared_from_this() also requires that a shared_ptr
    // already owns the object.
    std::weak_ptr<WiFiLogDumpTaker> weak = shared_from_this();
    xpc_connection->setEventHandler([weak](const Event &event) {
        if (auto self = weak.lock())
            self->handleConnection(event);
    });
    // Resumed only after the handler is in place, so that no event can arrive before there is
    // something to take it.
    xpc_connection->resume();
    return xpc_connection;
}

void WiFiLogDumpTaker::handleConnection(const Event &) { connected = true; }

// May be called before any request: without a connection it does nothing.
void WiFiLogDumpTaker::cancel() {
    if (xpc_connection)
        xpc_connection->cancel();
}

std::optional<std::string> WiFiLogDumpTaker::CCConfigText() {
    char buffer[kCCConfigBufferSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // snprintf turns each "%%22" of the template into "%22" and fills the three "%s" in order:
    // outer key, inner key, then the string under it. A stray single "%" in the template would be
    // read as a conversion.
    int length = std::snprintf(buffer, sizeof buffer, kCCConfigTemplate, "StateSnapshots", "Capture", "TTR");
#pragma GCC diagnostic pop
    // snprintf returns the length the whole text needs, without its terminator. A length equal to
    // the buffer size therefore already means that the last character was cut, and a cut document
    // is not handed out.
    if (length < 0 || static_cast<size_t>(length) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(length));
}

// Completes with 0 for a success, 1 when there is no connection or the event is not a message, and
// 2 when a message came whose "rc" is not a success. The value 1 is thus the one that says no
// answer was had.
void WiFiLogDumpTaker::takeFullLogDump(std::function<void(int64_t)> completion) {
    Message request;
    request.setString("command", "dump");
    request.setString("log_path", kWiFiDumpLogPath);
    auto connection = XPCConnection(kWiFiLogDumperService);
    if (!connection) {
        completion(1);
        return;
    }
    // The reply handler holds the object strongly, so it lives until the reply has been handled
    // even if the caller lets go of it.
    auto self = shared_from_this();
    connection->sendWithReply(request, event_queue,
                              [self, completion = std::move(completion)](const Event &event) {
                                  self->rv = 0;
                                  if (!event.isMessage()) {
                                      self->rv = 1;
                                  } else {
                                      // The code may be missing from the message; the log line
                                      // then shows "(null)" instead of reading through a null
                                      // pointer.
                                      const std::string *rc = event.message()->string("rc");
                                      platform::log::toStdout("And got xpc reply return code " +
                                                              (rc ? *rc : std::string("(null)")) + ".\n");
                                      if (!succeeded(*event.message()))
                                          self->rv = 2;
                                  }
                                  // The result is handed over first and the connection cancelled
                                  // after, as this request is the last use of it.
                                  completion(self->rv);
                                  self->cancel();
                              });
}

// Uses the same result codes as the full dump, with 1 also standing for a configuration that did
// not fit its buffer.
void WiFiLogDumpTaker::takeCCLogDump(std::function<void(int64_t)> completion) {
    auto connection = XPCConnection(kWiFiDriverCaptureService);
    auto config = CCConfigText();
    if (!connection || !config) {
        completion(1);
        return;
    }
    // Both are set before sending, because the reply handler runs on event_queue and may count
    // down and read them as soon as the request is out.
    expectingResults = 1;
    rv = 0;
    Message request;
    request.setString("CCConfig", *config);
    auto self = shared_from_this();
    connection->sendWithReply(request, event_queue,
                              [self, completion = std::move(completion)](const Event &event) {
                                  --self->expectingResults;
                                  // The first failure sticks: a later reply cannot replace a code
                                  // that is already set.
                                  if (self->rv == 0) {
                                      if (!event.isMessage())
                                          self->rv = 1;
                                      else if (!succeeded(*event.message()))
                                          self->rv = 2;
                                  }
                                  // Completion and cancel wait for the last expected reply. With
                                  // one request the count goes from 1 to 0 at the first reply, so
                                  // they run once.
                                  if (self->expectingResults == 0) {
                                      completion(self->rv);
                                      self->cancel();
                                  }
                              });
}
