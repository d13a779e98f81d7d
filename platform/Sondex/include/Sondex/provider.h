// The extension side of the framework: the provider base that every extension program's principal
// class derives from, with the operations the framework serves to the host and the framework
// operations an extension calls on itself.
//
// Invariants:
// - Defaults of an extension that sets nothing: loggingConsent YES, allowUserAttachmentSelection and
//   canGenerateNewAttachment NO, canEnableLogging NO, enable/disable do nothing, attachmentList is
//   empty.
// - filesInDir lists one level of a folder, following no link: regular files only, in code-point
//   order of their names. Patterns are compiled case-insensitive and must match from the start of a
//   name; a pattern that does not compile, or a match that runs out of time, gives an empty list and
//   a level 4 line. A folder that cannot be read gives an empty list.
// - The framework calls the operations one at a time, on a thread of its own.
#pragma once

#include <Sondex/attachment.h>
#include <Sondex/wire.h>

#include <foundation/url.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

inline constexpr const char *SDQExtensionAttachmentsParamDisplayNameKey =
    "SDQExtensionAttachmentsParamDisplayNameKey";

class SDQExtensionProvider {
public:
    virtual ~SDQExtensionProvider() = default;

    bool loggingConsent() const { return info_.loggingConsent; }
    void setLoggingConsent(bool on) { info_.loggingConsent = on; }
    bool allowUserAttachmentSelection() const { return info_.allowUserAttachmentSelection; }
    void setAllowUserAttachmentSelection(bool on) { info_.allowUserAttachmentSelection = on; }
    bool canGenerateNewAttachment() const { return info_.canGenerateNewAttachment; }
    void setCanGenerateNewAttachment(bool on) { info_.canGenerateNewAttachment = on; }
    const SDQWire::ExtensionInfo &info() const { return info_; }

    virtual bool isLoggingEnabled() = 0;
    virtual bool canEnableLogging() { return false; }
    virtual void enableLogging() {}
    virtual void disableLogging() {}
    virtual SDQAttachmentArray attachmentList() { return {}; }
    virtual SDQAttachmentArray attachmentsWithParams(const platform::Value &params) = 0;

    // The files of `folder` whose names `match` matches from their start (every file without one)
    // and `exclude` does not.
    std::vector<SDQAttachmentItemRef> filesInDir(const platform::URL &folder,
                                                 const std::optional<std::string> &match,
                                                 const std::optional<std::string> &exclude) const;
    // The device's host name.
    std::string _getHostname() const;

private:
    SDQWire::ExtensionInfo info_;
};
