// The cloud-documents daemon "com.corvane.tessel" as a stand-in in the test's process: it ends the
// cloud-documents applications on request (answered, failed or silent) and records share URLs
// handed to it (replied, refused, the connection invalidated, or the daemon interrupted: gone once
// the URL is recorded, unanswered).
#pragma once

#include <foundation/error.h>
#include <xpc/interface.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sharing_standins {

// The daemon's whole face: the framework's skarve request and the sharing client's share URLs.
platform::xpc::InterfaceRef tesselInterface();

class TesselStandin {
public:
    enum class Skarve { Answer, Fail, Silent };
    enum class ShareURL { Reply, Refuse, Invalidate, Interrupt };

    // Serves "com.corvane.tessel" under the current device root; nothing when it cannot.
    static std::unique_ptr<TesselStandin> start();
    ~TesselStandin();

    void setSkarve(Skarve mode);
    void setShareURL(ShareURL mode);
    int skarveRequests() const;
    std::vector<std::string> shareURLs() const;
    int connectionsAccepted() const;
    // Each share URL is also appended as a line to this device file.
    void setURLRecordFile(std::string devicePath);
    // What Interrupt does once the URL is recorded (the program ends its process); unset, the URL is
    // only held unanswered.
    void setInterruptHandler(std::function<void()> handler);

private:
    TesselStandin() = default;
    void accept(const platform::xpc::ConnectionRef &connection);

    mutable std::mutex mutex_;
    Skarve skarve_ = Skarve::Answer;
    ShareURL shareURL_ = ShareURL::Reply;
    int skarveRequests_ = 0;
    int accepted_ = 0;
    std::vector<std::string> urls_;
    std::string urlFile_;
    std::function<void()> interrupt_;
    std::vector<platform::xpc::Invocation> held_; // silent answers, kept unanswered
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> connections_;
    std::shared_ptr<platform::xpc::Listener> listener_;
};

} // namespace sharing_standins
