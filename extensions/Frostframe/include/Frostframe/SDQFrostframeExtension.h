// Frostframe: the recent stack-snapshot and hang reports of the user crash-log folder, or, when there
// is none, new stack snapshots written by the crash-report support library.
#pragma once

#include <Sondex/provider.h>

#include <memory>

inline constexpr double SDQFrostframeMinutesBack = -1800; // seconds, despite the name
inline constexpr int SDQNumberOfFrostframesToTake = 2;

class SDQFrostframeExtension : public SDQExtensionProvider {
public:
    static std::shared_ptr<SDQFrostframeExtension> make();

    bool isLoggingEnabled() override { return true; }
    SDQAttachmentArray attachmentList() override;
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;

    // One new report, or the newest one listed after the writer ran; none without a writer.
    SDQAttachmentItemRef takeFrostframe();

private:
    std::vector<SDQAttachmentItemRef> listReports();
};
