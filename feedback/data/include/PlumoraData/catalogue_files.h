// File requirements and file predicates of a project's issue catalogue: which diagnostic files a
// report needs for which answers.
#pragma once

#include <PlumoraData/feedback_object.h>

#include <foundation/regex.h>

class PLRFormResponse;

// ICU's units for a match's time limit: a pattern from the portal cannot stall the device.
inline constexpr int PLRRequirementRegexTimeLimit = 100;

// The compiled expression is cached in memory with the object, never stored; a pattern that does not
// compile is logged on every read and matches nothing; a match that hits the time limit counts as no
// match and is logged once per object.
class PLRFileRequirement : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "FileRequirement"; }
    std::string className() const override { return "PLRFileRequirement"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;

    std::optional<std::string> name() const { return textValue("name"); }
    // A requirement the portal sent without a usable identifier: kept so that its row shows as
    // failed, never gathered.
    bool isRefused() const { return !ID(); }
    std::optional<platform::Regex> regularExpression() const;
    void setRegularExpression(std::optional<platform::Regex> expression);
    bool matchesFilename(std::string_view filename) const;

    // Image names: the requirement's own icon, and the icon of a file by its extension.
    static std::string iconForRequirement() { return "velomar-drafts"; }
    static std::optional<std::string> assetNameForExtension(const std::optional<std::string> &extension);
    static std::string iconForFileName(std::string_view filename);
    std::string description() const;

private:
    mutable std::optional<platform::Regex> regex_;
    mutable bool timeLimitLogged_ = false;
};

class PLRFilePredicate : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "FilePredicate"; }
    std::string className() const override { return "PLRFilePredicate"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;

    // Conditions on one role are alternatives; different roles must all hold; none: always holds.
    bool satisfiedBy(const PLRFormResponse &response) const;
};

class PLRFilePredicateCondition : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "FilePredicateCondition"; }
    std::string className() const override { return "PLRFilePredicateCondition"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;
    std::string description() const;
};
