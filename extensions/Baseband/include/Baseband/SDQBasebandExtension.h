// Baseband: has the telephony service write a fresh baseband state dump and hands over the newest
// dump group of the "Baseband" crash-log folder.
#pragma once

#include <Sondex/provider.h>

#include <foundation/clock.h>

#include <memory>
#include <optional>
#include <string>

inline const platform::Duration kSDQBasebandDumpWait = platform::seconds(20);

class SDQBasebandExtension : public SDQExtensionProvider {
public:
    static std::shared_ptr<SDQBasebandExtension> make();

    bool isLoggingEnabled() override;
    // The dump groups, newest first.
    SDQAttachmentArray attachmentList() override;
    // A fresh dump, then the newest group alone (nothing when there is no group).
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;

    // "log-bb-" and the six numbers of a dump file's date and time, or none (also for "stats.plist").
    static std::optional<std::string> groupNameForURL(const platform::URL &url);

    const platform::URL &basebandRootURL() const { return basebandRootURL_; }
    void setBasebandRootURL(platform::URL url) { basebandRootURL_ = std::move(url); }

private:
    platform::URL basebandRootURL_ = platform::URL::fileURL("/", true);
};
