// Application records and launch services for tests (see gantreyd/testing.h).
#include <gantreyd/testing.h>

#include <appregistry/registry.h>

#include <devicestate/record_file.h>

#include <foundation/path.h>
#include <foundation/process.h>

#include <mutex>
#include <stdexcept>

using platform::Value;
using platform::xpc::Event;
using platform::xpc::Message;

namespace gantreyd::testkit {

appregistry::ApplicationRecord testRecord(std::string identifier, std::string launchService,
                                          std::vector<std::string> schemes) {
    appregistry::ApplicationRecord record;
    record.identifier = std::move(identifier);
    // Reduced to the file name in the same way as checkIn does with the peer's path, so the two
    // match when this process checks in.
    record.executable = platform::lastPathComponent(platform::process::executablePath());
    record.launchService = std::move(launchService);
    record.urlSchemes = std::move(schemes);
    record.applicationType = "User";
    return record;
}

void installRecords(const std::vector<appregistry::ApplicationRecord> &records) {
    auto written = devicestate::update(devicestate::kApplicationsPath, [&](Value::Dictionary &file) {
        // Old records are dropped first. If two records share an identifier, the later one wins.
        file.clear();
        for (const auto &record : records)
            file[record.identifier] = record.toValue();
        return true;
    });
    if (!written.ok())
        throw std::runtime_error("cannot write the records: " + written.error().description());
}

// Held by the handlers too, so a message that comes late finds it.
struct LaunchServiceRecorder::Inner {
    // Guards both vectors: the handlers fill them on the listener's side while the test reads them
    // from its own thread.
    std::mutex mutex;
    std::vector<Value> received;
    // Kept so that the destructor can cancel connections that are still open.
    std::vector<platform::xpc::ConnectionRef> connections;
};

LaunchServiceRecorder::LaunchServiceRecorder(const std::string &name, int result)
    : inner_(std::make_shared<Inner>()) {
    auto listener = platform::xpc::Listener::create(name, platform::Queue::serial("recorder." + name));
    if (!listener.ok())
        throw std::runtime_error("cannot serve " + name + ": " + listener.error().description());
    listener_ = std::move(listener).value();
    listener_->setEventHandler([inner = inner_, result](const platform::xpc::ListenerEvent &event) {
        if (!event.connection)
            return;
        // The connection owns the handler set below, so capturing it strongly would make it keep
        // itself alive.
        std::weak_ptr<platform::xpc::Connection> weak = event.connection;
        event.connection->setEventHandler([inner, weak, result](const Event &e) {
            auto peer = weak.lock();
            // Null for a connection error, which is neither recorded nor answered.
            const Message *message = e.message();
            if (!peer || !message)
                return;
            {
                // Held just for the append and released before the reply. As the message is stored
                // first, a test that has seen the answer will find it in received().
                std::lock_guard lock(inner->mutex);
                inner->received.push_back(message->value());
            }
            // The fixed result is what the launcher reads as the outcome: 0 lets the launch
            // succeed, while EPERM, for example, makes it fail with that code.
            if (message->wantsReply())
                (void)peer->reply(*message, Message(Value::dictionary({{"result", result}})));
        });
        {
            // Locked because the destructor walks this list from the test's thread.
            std::lock_guard lock(inner->mutex);
            inner->connections.push_back(event.connection);
        }
        // Only after the handler is set, so that no message arrives without one.
        event.connection->resume();
    });
    listener_->resume();
}

LaunchServiceRecorder::~LaunchServiceRecorder() {
    // New connections are stopped first, then the known ones are cancelled. A handler still
    // running keeps inner alive through its own shared pointer.
    listener_->cancel();
    std::lock_guard lock(inner_->mutex);
    for (auto &connection : inner_->connections)
        connection->cancel();
}

// Returns a copy made under the lock, so the caller can go through it while more messages arrive.
std::vector<Value> LaunchServiceRecorder::received() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->received;
}

} // namespace gantreyd::testkit
