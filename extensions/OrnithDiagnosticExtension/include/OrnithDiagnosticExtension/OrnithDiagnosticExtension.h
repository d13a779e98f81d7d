// OrnithDiagnosticExtension: the browser's open tabs as a freshly written list (read from its saved
// state) and the crash logs of its web-content processes. It runs inside the browser's data
// container: home, preferences and temporary folder point there from its class initialisation on.
#pragma once

#include <OrnithDiagnosticExtension/ornith_paths.h>

#include <Sondex/provider.h>

#include <memory>
#include <optional>
#include <string>

// Saved states larger than this are not read.
inline constexpr uint64_t kOrnithMaximumSavedState = 16u << 20;

class OrnithDiagnosticExtension : public SDQExtensionProvider {
public:
    // Runs `initialize` once, then makes the instance.
    static std::shared_ptr<OrnithDiagnosticExtension> make();
    // Points "HOME", "CFFIXED_USER_HOME" and "TMPDIR" at the container; without one leaves them and
    // writes a level 4 line.
    static void initialize();

    bool isLoggingEnabled() override { return true; }
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;

    // The tab list, written into the temporary folder and marked to be deleted once attached.
    SDQAttachmentItemRef _tabsListAttachment();
    std::vector<SDQAttachmentItemRef>
    _getAttachmentsWithDisplayName(const std::optional<std::string> &displayName);
    std::optional<std::string> _temporaryDirectory();
};
