// The cloud-documents daemon stand-in.
#include <sharing_standins/tessel.h>

#include <Driftvault/daemon_connection.h>

#include <xpc/listener.h>

#include <foundation/device_root.h>

#include <fstream>

namespace sharing_standins {

namespace {

// Serves the daemon's two messages inside the calling process. A listener hands each new
// connection to accept, which attaches an object whose handlers record the call and then answer,
// hold or cut it by the mode set at that moment. Modes, records, held calls and connections are
// guarded by mutex_, so setters and getters may be called while requests arrive. A mode change
// affects later calls only; calls already held stay unanswered.
void appendLine(const std::string &devicePath, const std::string &line) {
    auto host = platform::device::hostPath(devicePath);
    if (!host.ok())
        return;
    std::ofstream(*host, std::ios::app) << line << '\n';
}

} // namespace

platform::xpc::InterfaceRef tesselInterface() {
    static const platform::xpc::InterfaceRef shared = [] {
        using platform::xpc::ArgumentKind;
        auto interface = platform::xpc::Interface::make("TesselDaemon");
        interface->add("skarveDriftvaultAppsWithReply:", {},
                       std::vector<ArgumentKind>{ArgumentKind::value()});
        interface->add("handleShareURL:withBlock:", {ArgumentKind::value()}, std::vector<ArgumentKind>{});
        return interface;
    }();
    return shared;
}

std::unique_ptr<TesselStandin> TesselStandin::start() {
    std::unique_ptr<TesselStandin> standin(new TesselStandin);
    auto listener = platform::xpc::Listener::create(Driftvault::kDaemonServiceName);
    if (!listener.ok())
        return nullptr;
    standin->listener_ = *listener;
    // A raw pointer is enough to reach the object: moving the unique_ptr out to the caller does
    // not change its address.
    TesselStandin *self = standin.get();
    standin->listener_->setEventHandler([self](const platform::xpc::ListenerEvent &event) {
        if (event.connection)
            self->accept(event.connection);
    });
    standin->listener_->resume();
    return standin;
}

// Cancels the listener first, then drops the held calls and the connections. listener_ is null
// when start could not create one, since the half-built object is destroyed on that path too.
TesselStandin::~TesselStandin() {
    if (listener_)
        listener_->cancel();
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that invalidate runs without mutex_, which the message handlers also
        // take.
        connections.swap(connections_);
        held_.clear();
    }
    for (auto &c : connections)
        c->invalidate();
}

void TesselStandin::accept(const platform::xpc::ConnectionRef &connection) {
    auto wrapped = platform::xpc::InterfaceConnection::make(connection);
    wrapped->setExportedInterface(tesselInterface());
    auto object = platform::xpc::ExportedObject::make(tesselInterface());
    // Weak, so that the handler does not itself keep its connection alive.
    std::weak_ptr<platform::xpc::InterfaceConnection> weak = wrapped;
    object->on("skarveDriftvaultAppsWithReply:", [this](const platform::xpc::Invocation &call) {
        std::lock_guard lock(mutex_);
        ++skarveRequests_;
        switch (skarve_) {
        case Skarve::Answer:
            // The one reply argument is the error's place: an empty value here reports success,
            // while Fail puts an error there.
            call.reply({platform::Value()});
            break;
        case Skarve::Fail:
            call.reply({platform::Error::make("TesselErrorDomain", 3, "the applications could not be ended")
                            .toValue()});
            break;
        case Skarve::Silent:
            held_.push_back(call);
            break;
        }
    });
    object->on("handleShareURL:withBlock:", [this, weak](const platform::xpc::Invocation &call) {
        std::unique_lock lock(mutex_);
        // A call without arguments is recorded as an empty string, so urls_ still has one entry
        // per call.
        urls_.push_back(call.arguments().empty() ? std::string() : call.arguments()[0].value.textOr());
        // Written before the reply, so a client that has its answer can already find the line in
        // the file.
        if (!urlFile_.empty())
            appendLine(urlFile_, urls_.back());
        const ShareURL mode = shareURL_;
        if (mode == ShareURL::Reply) {
            call.reply({});
        } else if (mode == ShareURL::Invalidate) {
            lock.unlock();
            if (auto c = weak.lock())
                c->invalidate();
        } else {
            // Refuse and Interrupt both keep the call unanswered; without a handler, Interrupt
            // behaves just like Refuse.
            held_.push_back(call);
            if (mode == ShareURL::Interrupt && interrupt_) {
                // Copied under the lock, then run after unlocking, so the handler may call back
                // into this object without deadlock.
                auto interrupt = interrupt_;
                lock.unlock();
                interrupt();
            }
        }
    });
    wrapped->setExportedObject(object);
    {
        std::lock_guard lock(mutex_);
        ++accepted_;
        connections_.push_back(wrapped);
    }
    // Resumed last, once the exported object is set and the connection is listed for the
    // destructor.
    wrapped->resume();
}

void TesselStandin::setSkarve(Skarve mode) {
    std::lock_guard lock(mutex_);
    skarve_ = mode;
}

void TesselStandin::setShareURL(ShareURL mode) {
    std::lock_guard lock(mutex_);
    shareURL_ = mode;
}

int TesselStandin::skarveRequests() const {
    std::lock_guard lock(mutex_);
    return skarveRequests_;
}

std::vector<std::string> TesselStandin::shareURLs() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

void TesselStandin::setURLRecordFile(std::string devicePath) {
    std::lock_guard lock(mutex_);
    urlFile_ = std::move(devicePath);
}

void TesselStandin::setInterruptHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    interrupt_ = std::move(handler);
}

int TesselStandin::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

} // namespace sharing_standins
