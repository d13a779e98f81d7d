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

struct SDQAttachmentItem {
    explicit SDQAttachmentItem(platform::URL url) : path(std::move(url)) {}
    platform::URL path; // a file URL (device path)
    std::optional<platform::Date> modificationDate;
    bool deleteOnAttach = false;
};
using SDQAttachmentItemRef = std::shared_ptr<SDQAttachmentItem>;
using SDQAttachmentsHandler = std::function<void(const std::vector<SDQAttachmentItemRef> &items)>;

// What runs the extensions. The manager asks it; fakes answer now, the launcher of the extension
// programs later, with the same records.
class SDQExtensionLauncher {
public:
    virtual ~SDQExtensionLauncher() = default;
    virtual bool provides(const std::string &identifier) const = 0;
    virtual void loadExtendedInfo(const std::string &) {}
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
    void getAttachmentsWithParameters(const platform::Value &parameters, SDQAttachmentsHandler handler);

private:
    std::string identifier_;
    std::shared_ptr<SDQExtensionLauncher> launcher_;
    mutable std::mutex mutex_;
    bool loaded_ = false;
};
using SDQExtensionRef = std::shared_ptr<SDQExtension>;

class SDQExtensionManager {
public:
    static SDQExtensionManager &sharedInstance();

    // Finds the installed extensions: those of the set launcher, or, without one, the fakes the device
    // file "/Library/Sondex/FakeExtensions.json" describes.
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
    bool launcherSetByTest_ = false;
};
