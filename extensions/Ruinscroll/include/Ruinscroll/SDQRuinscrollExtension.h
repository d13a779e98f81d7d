// Ruinscroll: the application crash logs and memory-kill reports of the user crash-log folder, at most
// five per application when collected.
#pragma once

#include <Sondex/provider.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr double SDQCrashLogCuttoffSeconds = -259200;
inline constexpr int SDQMaxRuinscrollPerApp = 5;

class SDQRuinscrollExtension : public SDQExtensionProvider {
public:
    static std::shared_ptr<SDQRuinscrollExtension> make();

    bool isLoggingEnabled() override { return true; }
    SDQAttachmentArray attachmentList() override;
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;

    // The crash logs of this device, those of one application when `displayName` is given, and the
    // memory-kill reports.
    std::vector<SDQAttachmentItemRef>
    _getAttachmentsWithDisplayName(const std::optional<std::string> &displayName);
    // The part of a file name before its first underscore or hyphen.
    static std::string getShortname(const std::string &fileName);
};
