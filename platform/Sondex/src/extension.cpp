// The extension manager and records: identifiers checked against the platform's own, one answer per
// request.
#include <Sondex/extension.h>
#include <Sondex/fake_extensions.h>
#include <Sondex/process_launcher.h>

#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/log.h>

#include <algorithm>
#include <atomic>

// The record shares ownership of its launcher, so it keeps working after the manager has switched
// to another one.
SDQExtension::SDQExtension(std::string identifier, std::shared_ptr<SDQExtensionLauncher> launcher)
    : identifier_(std::move(identifier)), launcher_(std::move(launcher)) {}

bool SDQExtension::extendedInfoLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

void SDQExtension::loadExtendedInfo() {
    // The launcher is asked before the lock is taken, so a slow extension does not block readers
    // of the record. When two loads overlap, the one that stores last wins.
    auto info = launcher_->loadExtendedInfo(identifier_);
    std::lock_guard lock(mutex_);
    // Set even when the launcher returned nothing: loaded means asked, so callers must still check
    // extendedInfo for a value.
    loaded_ = true;
    info_ = info;
}

std::optional<SDQWire::ExtensionInfo> SDQExtension::extendedInfo() const {
    std::lock_guard lock(mutex_);
    return info_;
}

void SDQExtension::getAttachmentsWithParameters(const platform::Value &parameters,
                                                SDQAttachmentsHandler handler) {
    // The flag is shared because the launcher may copy the callback, and the copies must agree on
    // whether an answer was given. The callback captures no pointer to the record, so a late
    // answer may arrive after the record is gone.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    launcher_->requestAttachments(
        identifier_, parameters,
        [answered, handler = std::move(handler)](const std::vector<SDQAttachmentItemRef> &items) {
            // exchange returns the old value, so of two answers racing on different queues exactly
            // one sees false and runs the handler.
            if (answered->exchange(true))
                return; // an extension answers once
            handler(items);
        });
}

SDQExtensionManager &SDQExtensionManager::sharedInstance() {
    // Never deleted, so code that runs during process exit can still use it.
    static auto *manager = new SDQExtensionManager();
    return *manager;
}

const std::vector<std::string> &SDQExtensionManager::knownIdentifiers() {
    static const std::vector<std::string> identifiers{
        "com.corvane.Sondex.WiFi",
        "com.corvane.Sondex.Ruinscroll",
        "com.corvane.Sondex.Baseband",
        "com.corvane.Sondex.Messages",
        "com.corvane.Sondex.Vispen",
        "com.corvane.Sondex.Frostframe",
        "com.corvane.Sondex.VPN",
        "com.corvane.Sondex.Syslog",
        "com.corvane.Sondex.Bluetooth",
        "com.corvane.Sondex.Stallmon",
        "com.corvane.mobileornith.OrnithDiagnosticExtension",
    };
    return identifiers;
}

void SDQExtensionManager::setLauncher(std::shared_ptr<SDQExtensionLauncher> launcher) {
    std::lock_guard lock(mutex_);
    // Passing null clears the flag as well, which lets the next loadExtensions read the device
    // file again.
    launcherSetByTest_ = launcher != nullptr;
    launcher_ = std::move(launcher);
}

void SDQExtensionManager::loadExtensions() {
    std::lock_guard lock(mutex_);
    if (launcherSetByTest_)
        return;
    // Earlier fakes are dropped first, so a file that has gone or is broken leaves none behind.
    // Records already handed out keep their own launcher.
    launcher_.reset();
    // Created before the file is read, because the early returns below must still leave the
    // programs available. Later loads reuse it.
    if (!programs_)
        programs_ = std::make_shared<SDQProcessLauncher>();
    auto bytes = platform::files::readFile(SDQFakeLauncher::kDeviceFile);
    if (!bytes.ok())
        return; // no extensions installed
    auto description = platform::json::read(*bytes);
    auto fakes = description.ok() ? SDQFakeLauncher::fromJSON(*description)
                                  : platform::Result<std::shared_ptr<SDQFakeLauncher>>(description.error());
    // A malformed description disables the fakes only; the extension programs still resolve.
    if (!fakes.ok()) {
        platform::log::toSystemLog(platform::log::Level::Error, "Sondex",
                                   std::string("ignoring ") + SDQFakeLauncher::kDeviceFile + ": " +
                                       fakes.error().localizedDescription());
        return;
    }
    launcher_ = std::move(fakes).value();
}

SDQExtensionRef SDQExtensionManager::extensionForIdentifier(const std::string &identifier) {
    const auto &known = knownIdentifiers();
    if (std::find(known.begin(), known.end(), identifier) == known.end())
        return nullptr;
    std::lock_guard lock(mutex_);
    // Fakes come before programs, so a scripted identifier hides a real one. Each call builds a
    // new record, so extended info loaded on one is not seen by another.
    if (launcher_ && launcher_->provides(identifier))
        return std::make_shared<SDQExtension>(identifier, launcher_);
    // A launcher set by a test stands alone: what it does not provide gives no record, even if a
    // program exists.
    if (!launcherSetByTest_ && programs_ && programs_->provides(identifier))
        return std::make_shared<SDQExtension>(identifier, programs_);
    return nullptr;
}
