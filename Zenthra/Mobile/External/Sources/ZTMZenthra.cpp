/*
 * Gives the host application one object for sign-on and forwards its calls to a controller that
 * does the work. The controller is created when first needed, may be dropped on a memory warning
 * and is made again by the next call. A process-wide shared instance is kept in a static slot
 * under a class lock, while each instance guards its own controller with mutex_.
 */
#include <Zenthra/ZTMZenthra.h>

#include "ZTMZenthraExternal.h"

#include <ZTFLog.h>

#include <Panelry/application.h>

namespace {

std::mutex &classLock() {
    static std::mutex lock;
    return lock;
}

// Access the slot only with classLock held; the function itself does not lock.
std::shared_ptr<ZTMZenthra> &sharedSlot() {
    static std::shared_ptr<ZTMZenthra> shared;
    return shared;
}

} // namespace

std::shared_ptr<ZTMZenthra> ZTMZenthra::sharedInstance() {
    std::lock_guard lock(classLock());
    auto &shared = sharedSlot();
    if (!shared) {
        ZTF_LOG_INFO("Creating shared instance of %@ version", kZTMLibraryVersion);
        shared.reset(new ZTMZenthra());
        ZTMZenthra *raw = shared.get();
        // The observer captures a raw pointer, so it does not keep the instance alive. The
        // destructor removes the token first, which ends the observation before the object goes.
        shared->memoryWarningToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            Panelry::kApplicationDidReceiveMemoryWarningNotification, nullptr,
            [raw](const platform::Notification &) { raw->didReceiveMemoryWarning(); });
    }
    return shared;
}

// The old instance is moved out and released only after the inner block has unlocked classLock.
// Its destructor therefore runs without that lock. Holders of the old pointer keep their instance;
// the next sharedInstance call makes a new one.
void ZTMZenthra::resetSharedInstanceForTesting() {
    std::shared_ptr<ZTMZenthra> old;
    {
        std::lock_guard lock(classLock());
        old = std::move(sharedSlot());
        sharedSlot().reset();
    }
}

ZTMZenthra::ZTMZenthra() = default;

ZTMZenthra::~ZTMZenthra() {
    memoryWarningToken_.remove();
    std::lock_guard lock(mutex_);
    if (controller_) {
        // Others may still hold the controller, so its delegate and its pointer back to this
        // object are cleared before the reference is dropped.
        controller_->setDelegate(nullptr);
        controller_->setMasterObject(nullptr);
        controller_.reset();
    }
}

// The returned pointer keeps the controller alive for the caller, even if a memory warning clears
// controller_ in the meantime.
std::shared_ptr<ZTMZenthraExternal> ZTMZenthra::privateController() {
    std::lock_guard lock(mutex_);
    if (!controller_)
        controller_ = ZTMZenthraExternal::make(this);
    return controller_;
}

void ZTMZenthra::didReceiveMemoryWarning() {
    std::lock_guard lock(mutex_);
    // The controller itself decides whether it can be spared; if it refuses, nothing changes.
    if (controller_ && controller_->shouldReleaseOnMemoryWarning())
        controller_.reset();
}

void ZTMZenthra::setDelegate(const std::shared_ptr<ZTMObject> &delegate) {
    std::lock_guard lock(mutex_);
    privateController()->setDelegate(delegate);
}

std::shared_ptr<ZTMExternalZenthraDelegate> ZTMZenthra::delegate() { return privateController()->delegate(); }

void ZTMZenthra::authenticate(const ZTMExternalAuthenticationRequestRef &request) {
    privateController()->authenticate(request);
}

void ZTMZenthra::authenticateWithRequest(const ZTMExternalAuthenticationRequestRef &request,
                                         const std::optional<std::string> &password) {
    privateController()->authenticateWithRequest(request, password);
}

void ZTMZenthra::cancelRequests() { privateController()->cancelRequests(); }

std::optional<platform::Error> ZTMZenthra::hideZenthraSignInDialog() {
    return privateController()->hideZenthraSignInDialog();
}

void ZTMZenthra::verifyServiceTicket(const ZTMTicketVerificationRequestRef &request) {
    auto controller = std::static_pointer_cast<ZTMZenthraExternal>(ZTMZenthraPrivate::sharedInstance());
    controller->verifyServiceTicket(request);
}

unsigned ZTMZenthra::logLevel() { return privateController()->logLevel(); }

void ZTMZenthra::setLogLevel(unsigned level) { privateController()->setLogLevel(level); }

// Only the keys of the realm name map are returned, in the order of that map.
std::vector<std::string> ZTMZenthra::realms() {
    std::vector<std::string> names;
    for (const auto &[realm, name] : privateController()->settings()->realmNames())
        names.push_back(realm);
    return names;
}

void ZTMZenthra::setIsUsingLocalTestEndPoint(bool on) {
    privateController()->settings()->setIsUsingLocalTestEndPoint(on);
}

bool ZTMZenthra::isUsingLocalTestEndPoint() {
    return privateController()->settings()->isUsingLocalTestEndPoint();
}

std::shared_ptr<ZTMZenthraPrivate> ZTMZenthraPrivate::sharedInstance() {
    return ZTMZenthra::sharedInstance()->privateController();
}
