// Diagnostic extensions as their host sees them: the manager that knows the installed extensions,
// each extension's record, and the attachment items an extension hands back.
//
// Invariants:
// - Only the platform's own extension identifiers resolve; any other identifier, or one no
//   launcher provides, gives no record.
// - A request's handler runs exactly once, on the queue the extension answers on; a second answer
//   is dropped. An extension that never answers never calls it (the host has no time-out).
// - Items are the extension's files: the host only reads or copies them.
#pragma once

#include <Sondex/attachment.h>
#include <Sondex/wire.h>

#include <dispatch/queue.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char *SDQExtensionAttachmentsParamBundleIDKey =
    "SDQExtensionAttachmentsParamBundleIDKey";

using SDQAttachmentsHandler = std::function<void(const std::vector<SDQAttachmentItemRef> &items)>;

// What runs the extensions: scripted fakes, or the extension programs themselves
// (SDQProcessLauncher). The manager asks it, with the same records either way.
class SDQExtensionLauncher {
public:
    virtual ~SDQExtensionLauncher() = default;
    virtual bool provides(const std::string &identifier) const = 0;
    // The extension's three properties, or none when it did not tell them.
    virtual std::optional<SDQWire::ExtensionInfo> loadExtendedInfo(const std::string &) {
        return std::nullopt;
    }
    // May answer on any queue, late, twice or never; the record keeps to the first answer.
    virtual void requestAttachments(const std::string &identifier, const platform::Value &parameters,
                                    SDQAttachmentsHandler answer) = 0;
};

class SDQExtension {
public:
    SDQExtension(std::string identifier, std::shared_ptr<SDQExtensionLauncher> launcher);
    const std::string &identifier() const { return identifier_; }
    bool extendedInfoLoaded() const;
    void loadExtendedInfo();
    // What loadExtendedInfo learnt (none before it, or when the extension did not answer).
    std::optional<SDQWire::ExtensionInfo> extendedInfo() const;
    void getAttachmentsWithParameters(const platform::Value &parameters, SDQAttachmentsHandler handler);

private:
    std::string identifier_;
    std::shared_ptr<SDQExtensionLauncher> launcher_;
    mutable std::mutex mutex_;
    bool loaded_ = false;
    std::optional<SDQWire::ExtensionInfo> info_;
};
using SDQExtensionRef = std::shared_ptr<SDQExtension>;

class SDQExtensionManager {
public:
    static SDQExtensionManager &sharedInstance();

    // Finds the installed extensions. Without a launcher set by a test, an identifier is served by
    // the fake the device file "/Library/Sondex/FakeExtensions.json" describes for it, else by its
    // program when the launcher has a configuration for it ("/etc/xpc/services/<identifier>.plist"),
    // else by nothing.
    void loadExtensions();
    SDQExtensionRef extensionForIdentifier(const std::string &identifier);

    // The platform's own extension identifiers, the only ones that resolve.
    static const std::vector<std::string> &knownIdentifiers();

    // Tests: the launcher behind the manager (nullptr: back to the device file on the next load).
    void setLauncher(std::shared_ptr<SDQExtensionLauncher> launcher);

private:
    SDQExtensionManager() = default;
    std::mutex mutex_;
    std::shared_ptr<SDQExtensionLauncher> launcher_;
    std::shared_ptr<SDQExtensionLauncher> programs_;
    bool launcherSetByTest_ = false;
};
