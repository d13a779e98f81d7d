// The share-link forwarding application's delegate: every share URL the platform opens it with goes,
// as written, to the cloud-documents daemon's sharing interface over one connection kept for the
// application's life and made again once it became invalid.
//
// Invariants: the connection and its validity change only under the delegate's lock (the
// connection's handlers take it too); a URL over 8 KiB or without a scheme or a host is dropped and
// logged, never sent; opening answers YES at once whatever becomes of the URL.
#pragma once

#include <Panelry/application.h>
#include <xpc/interface.h>

#include <foundation/clock.h>

#include <memory>
#include <mutex>
#include <string>

namespace Tumbrill {

inline constexpr const char *kApplicationIdentifier = "com.corvane.Tumbrill";
inline constexpr const char *kLaunchServiceName = "com.corvane.Tumbrill.openURL";
inline constexpr const char *kShareDaemonServiceName = "com.corvane.tessel";
inline constexpr const char *kShareURLScheme = "vosmire-share";
inline constexpr size_t kMaximumURLBytes = 8 * 1024;

class AppDelegate : public Panelry::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    bool didFinishLaunching(Panelry::Application &, const platform::Value::Dictionary &) override {
        return true;
    }
    bool openURL(Panelry::Application &, const std::string &url,
                 const std::string &sourceApplication) override;
    void willTerminate(Panelry::Application &) override;
    std::shared_ptr<Panelry::Window> window() override { return window_; }

    std::shared_ptr<platform::xpc::InterfaceConnection> shareHandlerConnection();
    bool hasValidConnection() const;
    // Waits (platform clock) until the connection's invalidation was handled; false at the limit.
    bool waitUntilInvalid(platform::Duration limit);

private:
    mutable std::mutex lock_;
    platform::ClockCondition invalidated_;
    std::shared_ptr<Panelry::Window> window_;
    std::shared_ptr<platform::xpc::InterfaceConnection> xpcConnection_;
    bool hasValidConnection_ = false;
};

// The application's registry record: it claims the share links' scheme and names its launch service.
platform::Value registryRecord(const std::string &executable = "Tumbrill");

// The program: the application with this delegate, its launch service and check-in, run until the
// launcher or SIGTERM ends it.
int TumbrillMain();

} // namespace Tumbrill
