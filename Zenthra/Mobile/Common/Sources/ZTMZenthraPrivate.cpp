/*
 * Creates shared components on demand, tracks running request handlers and provides the base of
 * the sign-in operations. The lazy getters test and fill their members under one recursive mutex.
 * A handler enters the pool through launchHandler, which gives it a finalize block leading back to
 * removeHandler and starts it once the lock is released. Request operations with empty bodies are
 * virtual, leaving the flow to a derived class.
 */
#include "ZTMZenthraPrivate.h"

#include "ZTMSignInDialogProtocol.h"

#include <ZTFLog.h>

#include <Panelry/application.h>

#include <dispatch/queue.h>

ZTMZenthraPrivate::ZTMZenthraPrivate(ZTMZenthra *masterObject) : masterObject_(masterObject) {
    // At this point virtual calls still resolve to this class and no shared_ptr owns the object,
    // so a component requested before construction ends would be the base kind.
    ZTMFactory::setDefaultFactory(this);
    ZTF_LOG_INFO("Creating instance...");
}

ZTMZenthraPrivate::~ZTMZenthraPrivate() {
    // Unregistering comes first, so the default factory is no longer this object while its members
    // are released.
    ZTMFactory::unregisterDefaultFactory(this);
    std::lock_guard lock(mutex_);
    masterObject_ = nullptr;
    delegate_.reset();
    // Takes the mutex a second time, which a recursive mutex permits. It must run while the
    // members are alive, because it clears the blocks that hold a raw pointer to this object.
    removeAllHandlers();
    // Goes before the settings and keychain it was built from.
    provisionManager_.reset();
    settings_.reset();
    keychain_.reset();
    systemInfo_.reset();
    cryptograph_.reset();
}

ZTMZenthra *ZTMZenthraPrivate::masterObject() const {
    std::lock_guard lock(mutex_);
    return masterObject_;
}

void ZTMZenthraPrivate::setMasterObject(ZTMZenthra *masterObject) {
    std::lock_guard lock(mutex_);
    masterObject_ = masterObject;
}

std::shared_ptr<ZTMZenthraDelegate> ZTMZenthraPrivate::delegate() const {
    std::lock_guard lock(mutex_);
    // Gives the caller a strong reference for the time of use, or null once the delegate is gone.
    return delegate_.lock();
}

void ZTMZenthraPrivate::setDelegate(std::weak_ptr<ZTMZenthraDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// ---- Components ----

std::shared_ptr<ZTMSettings> ZTMZenthraPrivate::makeSettings() { return std::make_shared<ZTMSettings>(); }

std::shared_ptr<ZTMKeychainManager> ZTMZenthraPrivate::makeKeychain() {
    return std::make_shared<ZTMKeychainManager>();
}

std::shared_ptr<ZTMProvisionManagerProtocol>
ZTMZenthraPrivate::makeProvisionManager(const std::shared_ptr<ZTMSettings> &settings,
                                        const std::shared_ptr<ZTMKeychainManager> &keychain) {
    return std::make_shared<ZTMProvisionManager>(settings, keychain);
}

std::shared_ptr<ZTMSettings> ZTMZenthraPrivate::settings() {
    std::lock_guard lock(mutex_);
    if (!settings_) {
        ZTF_LOG_DEBUG("Creating Settings instance");
        settings_ = makeSettings();
        // The delegate is set only at creation and only if a shared_ptr already owns this object;
        // later calls return the kept settings unchanged.
        if (auto self = weak_from_this().lock())
            settings_->setDelegate(std::static_pointer_cast<ZTMSettingsDelegate>(self));
    }
    return settings_;
}

std::shared_ptr<ZTMKeychainManager> ZTMZenthraPrivate::keychain() {
    std::lock_guard lock(mutex_);
    if (!keychain_) {
        ZTF_LOG_DEBUG("Creating Keychain Manager instance");
        keychain_ = makeKeychain();
    }
    return keychain_;
}

std::shared_ptr<ZTMProvisionManagerProtocol> ZTMZenthraPrivate::provisionManager() {
    std::lock_guard lock(mutex_);
    if (!provisionManager_) {
        ZTF_LOG_DEBUG("Creating Provision Manager");
        // Both getters lock the mutex again on this thread, so a plain mutex would not do here.
        provisionManager_ = makeProvisionManager(settings(), keychain());
    }
    return provisionManager_;
}

std::shared_ptr<ZTMSystemInfoProtocol> ZTMZenthraPrivate::systemInfo() {
    std::lock_guard lock(mutex_);
    if (!systemInfo_)
        systemInfo_ = std::make_shared<ZTMSystemInfo>();
    return systemInfo_;
}

std::shared_ptr<ZTMCryptographProtocol> ZTMZenthraPrivate::cryptograph() {
    std::lock_guard lock(mutex_);
    if (!cryptograph_)
        cryptograph_ = std::make_shared<ZTMMobileCryptograph>();
    return cryptograph_;
}

// ---- Pool ----

std::set<ZTMPooledHandlerRef> ZTMZenthraPrivate::handlers() {
    std::lock_guard lock(mutex_);
    if (!handlers_) {
        ZTF_LOG_DEBUG("Creating HTTP handlers pool");
        handlers_ = std::make_unique<std::set<ZTMPooledHandlerRef>>();
    }
    // Returns a copy, so a caller can iterate over it while handlers leave the pool.
    return *handlers_;
}

bool ZTMZenthraPrivate::hasHandlersPool() const {
    std::lock_guard lock(mutex_);
    return handlers_ != nullptr;
}

void ZTMZenthraPrivate::setIndicatorVisible(bool on) {
    // Captures only the flag and not this object, so a queued call stays valid even when the
    // destructor caused it.
    auto apply = [on] { Panelry::Application::shared().setNetworkActivityIndicatorVisible(on); };
    // Other threads queue the change without waiting. Callers hold the pool lock, and waiting for
    // a main thread that wants the same lock would deadlock.
    if (platform::Queue::isMainThread())
        apply();
    else
        platform::Queue::main()->async(apply);
}

void ZTMZenthraPrivate::launchHandler(const ZTMPooledHandlerRef &handler) {
    // "%p" takes a pointer argument; a null handler is passed as a null pointer, not as an object.
    if (handler)
        ZTF_LOG_DEBUG("Launching HTTP handler %p for address %@", static_cast<const void *>(handler.get()),
                      handler->address().value_or("(null)"));
    else
        ZTF_LOG_DEBUG("Launching HTTP handler %p for address %@", nullptr, "(null)");
    {
        std::lock_guard lock(mutex_);
        // Returns before the pool or the indicator is touched.
        if (!handler) {
            ZTF_LOG_ERROR("Trying to launch nil handler");
            return;
        }
        // Tested before the insertion, so only the step from no handlers to one switches the
        // indicator on; going from one to two does not.
        if (!handlers_ || handlers_->empty())
            setIndicatorVisible(true);
        // Called only to create the pool if there is none; the returned copy is dropped.
        handlers();
        handlers_->insert(handler);
        // The factory clears every block of its pool before it goes away, so the block need not own it.
        handler->setFinalizeBlock([this](const ZTMPooledHandlerRef &finished) { removeHandler(finished); });
    }
    // Started after the lock is released: the launch may wait for the main thread, whose finalize
    // blocks take this lock.
    handler->launchMethodInvocation();
}

void ZTMZenthraPrivate::removeHandler(const ZTMPooledHandlerRef &handler) {
    std::lock_guard lock(mutex_);
    // Removing a handler twice is harmless to the pool: the second erase finds nothing, and the
    // call ends with a log entry.
    if (!handlers_ || handlers_->erase(handler) == 0) {
        if (handler)
            ZTF_LOG_INFO("HTTP handler %p is not found, probably it was already removed",
                         static_cast<const void *>(handler.get()));
        else
            ZTF_LOG_INFO("HTTP handler %p is not found, probably it was already removed", nullptr);
        return;
    }
    if (handler)
        handler->setFinalizeBlock({});
    // Only the last handler to leave gets here: with two pooled, the first removal leaves the
    // indicator on and the second switches it off and releases the pool.
    if (handlers_->empty()) {
        setIndicatorVisible(false);
        handlers_.reset();
    }
}

void ZTMZenthraPrivate::removeAllHandlers() {
    std::lock_guard lock(mutex_);
    // The pointer is tested again on each round because removeHandler releases the pool along with
    // its last handler.
    while (handlers_ && !handlers_->empty()) {
        ZTMPooledHandlerRef first = *handlers_->begin(); // a copy: erasing destroys the set's own
        removeHandler(first);
    }
    // Covers a pool that was created by handlers() and never filled.
    handlers_.reset();
}

// ---- Entry operations ----

void ZTMZenthraPrivate::authenticate(const ZTMExternalAuthenticationRequestRef &request) {
    double start = ZTF_PROFILE_START(std::nullopt);
    // Capturing the request by reference is sound because sync returns only after the block has
    // run.
    platform::Queue::main()->sync([this, &request] { authenticateRunningOnMainThreadWithRequest(request); });
    ZTF_PROFILE_END(std::nullopt, start);
}

void ZTMZenthraPrivate::authenticateRunningOnMainThreadWithRequest(
    const ZTMExternalAuthenticationRequestRef &) {}

void ZTMZenthraPrivate::authenticateWithRequest(const ZTMExternalAuthenticationRequestRef &,
                                                std::optional<std::string>) {}

void ZTMZenthraPrivate::verifyServiceTicket(const ZTMTicketVerificationRequestRef &) {}

void ZTMZenthraPrivate::cancelRequests() {}

std::optional<platform::Error> ZTMZenthraPrivate::hideZenthraSignInDialog() { return std::nullopt; }

// Reading or setting the level creates the settings if they do not exist yet.
unsigned ZTMZenthraPrivate::logLevel() { return settings()->logLevel(); }

void ZTMZenthraPrivate::setLogLevel(unsigned level) { settings()->setLogLevel(level); }
