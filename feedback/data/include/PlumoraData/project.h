// Projects, their builds and issue catalogue, and the user who owns them.
//
// Invariants: a project import follows the portal's key order (names, builds, forms and their
// responses, announcements, catalogue, areas); a relationship read from a JSON array is set to
// exactly the imported records (others are unlinked, never deleted here).
#pragma once

#include <PlumoraData/feedback_object.h>

#include <foundation/url.h>

class PLRBugForm;
class PLRBuild;
class PLRIssueArea;

class PLRProject : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "Project"; }
    std::string className() const override { return "PLRProject"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;

    std::optional<std::string> name() const { return textValue("name"); }
    std::optional<std::string> status() const { return textValue("status"); }
    bool isPublic() const { return boolValue("is_public").value_or(false); }
    std::optional<platform::URL> thumbnailURL() const;
    void setThumbnailURL(const std::optional<platform::URL> &url);

    std::vector<std::shared_ptr<PLRBugForm>> bugForms() const;
    std::vector<std::shared_ptr<PLRBuild>> builds() const;

    bool isActive() const;
    std::shared_ptr<PLRBugForm> activeBugFormWithType(int64_t type) const;
    bool canStartBugFormWithType(int64_t type) const;
    bool canStartBugforms() const;
    std::string maxBuild() const;
    std::shared_ptr<PLRIssueArea> issueAreaWithKeywordString(std::string_view keyword) const;
    std::string description() const;
};

class PLRBuild : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "Build"; }
    std::string className() const override { return "PLRBuild"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;
    std::optional<std::string> name() const { return textValue("name"); }
    std::optional<platform::Date> seedDate() const { return dateValue("seedDate"); }
};

class PLRIssueType : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "IssueType"; }
    std::string className() const override { return "PLRIssueType"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;
};

class PLRIssueArea : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "IssueArea"; }
    std::string className() const override { return "PLRIssueArea"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;
    std::optional<std::string> keywordString() const { return textValue("keywordString"); }
    std::optional<std::string> displayName() const { return textValue("displayName"); }
};

class PLRIssueDefinition : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "IssueDefinition"; }
    std::string className() const override { return "PLRIssueDefinition"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;
};

// Made by the data controller at login; it has no JSON import.
class PLRUser : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "User"; }
    std::string className() const override { return "PLRUser"; }
};
