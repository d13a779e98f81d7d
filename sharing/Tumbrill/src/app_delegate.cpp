// Forwarding share URLs to the cloud-documents daemon.
#include <Tumbrill/app_delegate.h>

#include <Nimbrel/share.h>

#include <xpc/connection.h>

#include <foundation/log.h>
#include <foundation/url.h>

#include <cstdio>

namespace Tumbrill {

namespace {

// Checks an incoming share URL and passes it to the daemon through a connection made on first use.
// The connection object and its validity flag are shared with the invalidation handler and guarded
// by one lock; that handler clears the flag, which makes the next request build a new connection
// and wakes a waiter. Outcomes of a forwarded URL are only logged.
void log(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Notice, "Tumbrill", text);
}

std::string describe(const AppDelegate *delegate) {
    char text[64];
    std::snprintf(text, sizeof text, "<AppDelegate: %p>", static_cast<const void *>(delegate));
    return text;
}

// A URL fit to forward: at most 8 KiB, with a scheme and a host.
bool forwardable(const std::string &url) {
    // The size is tested before parsing, so an oversized string is never parsed; 8192 bytes still
    // pass and 8193 don't.
    if (url.size() > kMaximumURLBytes)
        return false;
    auto parsed = platform::URL::fromString(url);
    return parsed && parsed->scheme() && !parsed->scheme()->empty() && parsed->host() &&
           !parsed->host()->empty();
}

} // namespace

std::shared_ptr<platform::xpc::InterfaceConnection> AppDelegate::shareHandlerConnection() {
    // Held through the whole creation, so two callers arriving together get the same connection
    // instead of one each.
    std::lock_guard lock(lock_);
    if (hasValidConnection_ && xpcConnection_)
        return xpcConnection_;
    auto connection =
        platform::xpc::InterfaceConnection::make(platform::xpc::Connection::create(kShareDaemonServiceName));
    connection->setRemoteObjectInterface(Nimbrel::NMQXPCSharingClientInterface());
    // The delegate owns the connection and the connection keeps the handler, so a strong reference
    // here would form a cycle and neither would be freed.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Text is captured instead of the delegate, so the handlers can still log after it is gone.
    const std::string name = describe(this);
    connection->setInvalidationHandler([weak, name] {
        log("Connection became invalid: " + name);
        if (auto self = weak.lock()) {
            // The lock isn't recursive, so this handler must not run on a thread that already
            // holds it.
            std::lock_guard inner(self->lock_);
            self->hasValidConnection_ = false;
            self->invalidated_.notifyAll();
        }
    });
    // An interruption leaves the validity flag set, so the same connection is used for the next
    // URL.
    connection->setInterruptionHandler([name] { log("Connection was interrupted: " + name); });
    char text[96];
    std::snprintf(text, sizeof text, "<connection: %p> { name = %s }",
                  static_cast<const void *>(connection.get()), kShareDaemonServiceName);
    log(std::string("Created a new connection: ") + text);
    // Resumed only after the interface and both handlers are in place, so no event can arrive
    // without them.
    connection->resume();
    xpcConnection_ = connection;
    hasValidConnection_ = true;
    return connection;
}

bool AppDelegate::hasValidConnection() const {
    std::lock_guard lock(lock_);
    return hasValidConnection_;
}

bool AppDelegate::waitUntilInvalid(platform::Duration limit) {
    std::unique_lock lock(lock_);
    // The predicate is tested first, so this returns true at once if no connection was ever made
    // or it is already invalid.
    return invalidated_.waitFor(lock, limit, [&] { return !hasValidConnection_; });
}

bool AppDelegate::openURL(Panelry::Application &, const std::string &url, const std::string &) {
    if (!forwardable(url)) {
        log("Dropped a share URL that is too long or lacks a scheme or host (" + std::to_string(url.size()) +
            " bytes)");
        return true;
    }
    log("Handler called for sharing URL: " + url);
    auto proxy = shareHandlerConnection()->remoteObjectProxy([](const platform::Error &error) {
        log("Failed to connect to share handler: " + error.description());
    });
    proxy->call("handleShareURL:withBlock:", {platform::Value(url)},
                [url](const platform::xpc::Arguments &) { log("Handled share URL " + url); });
    return true;
}

// The lock is released before invalidate() is called, which leaves it free for the invalidation
// handler.
void AppDelegate::willTerminate(Panelry::Application &) { shareHandlerConnection()->invalidate(); }

platform::Value registryRecord(const std::string &executable) {
    return platform::Value::dictionary({{"Executable", executable},
                                        {"URLSchemes", platform::Value::array({kShareURLScheme})},
                                        {"LaunchService", kLaunchServiceName},
                                        {"ApplicationType", "System"}});
}

} // namespace Tumbrill
