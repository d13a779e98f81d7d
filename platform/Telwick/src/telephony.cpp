// Server connections and the equipment information.
#include <Telwick/telephony.h>

#include <Telwick/carrier.h>
#include <Tessivo/fact_file.h>

#include "baseband_dump.h"
#include "hooks.h"

namespace Telwick {

namespace {

platform::Error refused(const char *what) {
    return platform::Error::make(kTelwickErrorDomain, kTelwickErrorRefused, std::string(what) + " refused");
}

} // namespace

std::shared_ptr<ServerConnection> ServerConnection::create(Callback callback) {
    // Taken before the object is built, so a refused connection never enters the open count.
    if (detail::takeFailure(detail::Call::ServerConnection))
        return nullptr;
    return std::make_shared<ServerConnection>(std::move(callback));
}

// Counts the connection as open; release() counts it down again, at the latest from the
// destructor.
ServerConnection::ServerConnection(Callback callback) : callback_(std::move(callback)) {
    detail::connectionOpened();
}

ServerConnection::~ServerConnection() { release(); }

void ServerConnection::release() {
    std::lock_guard lock(mutex_);
    // Keeps the open count balanced: an explicit release followed by the destructor's lowers it
    // once, not twice.
    if (released_)
        return;
    released_ = true;
    // Lets go of what the callback captured now, rather than when the last shared pointer goes.
    callback_ = nullptr;
    detail::connectionReleased();
}

// The lock covers just the test of the flag. A call that has got past it runs to its end even if
// another thread releases the connection meanwhile.
platform::Status ServerConnection::usable() const {
    std::lock_guard lock(mutex_);
    if (released_)
        return platform::Error::make(kTelwickErrorDomain, kTelwickErrorReleased, "connection released");
    return {};
}

platform::Result<platform::Value> ServerConnection::copyMobileEquipmentInfo() {
    // Comes before the refusal test, so a released connection answers kTelwickErrorReleased and
    // uses up none of the refusals set by a test.
    PLATFORM_TRY(usable());
    if (detail::takeFailure(detail::Call::MobileEquipmentInfo))
        return refused("mobile-equipment information");
    auto carrier = Tessivo::readFactFile(kCarrierPath);
    if (!carrier)
        return platform::Value(platform::Value::Dictionary{});
    auto it = carrier->find(kMobileEquipmentInfoKey);
    if (it == carrier->end())
        return platform::Value(platform::Value::Dictionary{});
    // Handed on without a look at its kind, so a client may receive an array or a text here and
    // must check.
    return it->second;
}

platform::Status ServerConnection::dumpBasebandState(std::string_view reason) {
    PLATFORM_TRY(usable());
    if (detail::takeFailure(detail::Call::BasebandDump))
        return refused("baseband dump");
    return detail::requestBasebandDump(reason);
}

} // namespace Telwick
