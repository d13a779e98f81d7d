// Process-wide settings of the feedback application: user-defaults keys and their registered
// defaults, the portal environment and what follows from it, the system version strings, and the
// phone build's colour, legal agreement and sign-on credentials.
//
// Invariants: the defaults are registered before any operation reads them; the environment is read
// from the defaults once per process and then fixed; every portal address goes through
// PLRAcceptablePortalURL. Every operation may be called from any thread.
#pragma once

#include <PlumoraData/deployment.h>

#include <foundation/url.h>

#include <cstdint>
#include <optional>
#include <string>

using PLREnvironment = int64_t;
inline constexpr PLREnvironment PLREnvironmentProduction = 0;
inline constexpr PLREnvironment PLREnvironmentInternalProduction = 1;
inline constexpr PLREnvironment PLREnvironmentStaging = 2;
inline constexpr PLREnvironment PLREnvironmentDevelopment = 3;

// User-defaults keys (the text of each is its name).
inline constexpr const char *PLREnvironmentKey = "environment";
inline constexpr const char *PLRDevelopmentHostKey = "developmentHost";
inline constexpr const char *PLRShowFormsCountKey = "ShowFormsCount";
inline constexpr const char *PLRWebViewOverrideKey = "webViewOverride";
inline constexpr const char *PLRShowsAutoFillButtonKey = "showsAutoFillButton";
inline constexpr const char *PLRNetworkLoggerDataKey = "NetworkLoggerData";
inline constexpr const char *PLRNetworkLoggerSpamKey = "NetworkLoggerSpam";
inline constexpr const char *PLRLogLevelKey = "LogLevel";
inline constexpr const char *PLRBuildOverrideKey = "BuildOverride";
inline constexpr const char *PLRLastSuccessfulLoginKey = "LastSuccessfulLogin";
inline constexpr const char *PLRAgreedLegalVersionKey = "AgreedLegalVersion";
inline constexpr const char *PLRSuppressPrivacyNoticeKey = "PLRSuppressPrivacyNotice";
inline constexpr const char *PLRSuppressPrivacyNoticeUserKey = "SuppressPrivacyNoticeUser";
inline constexpr const char *PLROrriskProjectsKey = "OrriskProjects";
inline constexpr const char *PLRHideSendFeedbackRowKey = "HideSendFeedbackRow";

// The registered default of "developmentHost".
inline constexpr const char *PLRDefaultDevelopmentHost = "http://127.0.0.1:3000/feedback";

class PLRSharedConstants {
public:
    PLRSharedConstants() = delete;

    // Registers the defaults (again: harmless). Every operation below runs it once first.
    static void initialize();

    static PLREnvironment environment();
    // The portal base address of the environment (development: "developmentHost"); none when the
    // text is no URL or the address is refused.
    static std::optional<platform::URL> sprantleURL();
    static std::optional<platform::URL> seedPortalURL();
    static std::string DSAuthRequestRealm();
    static std::string DSCookieName();

    static std::optional<std::string> swVers();
    static std::optional<std::string> productVersion();
    static void _deriveSystemVersion();
};

struct PLRColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const PLRColor &) const = default;
};

class PLRVConstants : public PLRSharedConstants {
public:
    static const PLRColor &tintColor();
    static int64_t currentVelomarLegalVersion() { return 5; }
    // The bundle resource "EA1124_Plumora_Temp.rtf", or none.
    static std::optional<platform::URL> currentVelomarLegalDoc();
    static std::string DSAuthAppKey();
    static int64_t DSAuthAppID();
};
