// PLRURLAction: a "corvanefeedback" URL turned into the store entity it asks to open — a project to
// start a report for ("new"), a bug form to start a survey response for ("newSurvey"), or a survey
// response to continue ("continueSurvey").
//
// Invariants: validation reads the query as plain text (a key that merely contains "id" passes);
// parsing splits at "&" and "=" without percent-decoding; a missing or unreadable identifier is 0,
// and one too large for 64 bits saturates (and so finds nothing).
#pragma once

#include <foundation/url.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class PLRURLAction {
public:
    static constexpr const char *kScheme = "corvanefeedback";

    // The editor is what these URLs open, so every caller may.
    static bool willOpenForApplication(const std::string &bundleIdentifier);
    static bool validateURL(const std::optional<platform::URL> &url);
    static std::shared_ptr<PLRURLAction> actionWithURL(const platform::URL &url);
    static std::map<std::string, std::string> queryItemsForURL(const std::optional<platform::URL> &url);

    explicit PLRURLAction(platform::URL url);

    const platform::URL &url() const { return url_; }
    const std::optional<std::string> &entityName() const { return entityName_; }
    const std::optional<int64_t> &entityID() const { return entityID_; }
    std::string description() const;

private:
    platform::URL url_;
    std::optional<std::string> entityName_;
    std::optional<int64_t> entityID_;
};
