// Announcements of a project and surveys (bug forms of role 1) as mailbox items.
//
// Invariants: a survey is not stored; it wraps one bug form and remembers the participant's response
// once found (never refreshed), so a list that needs fresh state makes new surveys. Texts come from
// the main string table with the empty fallback.
#pragma once

#include <PlumoraData/feedback_object.h>
#include <PlumoraData/mailbox_content.h>

class PLRAnnouncement : public PLRManagedFeedbackObject, public PLRDetailMailboxContent {
public:
    static std::string entityName() { return "Announcement"; }
    std::string className() const override { return "PLRAnnouncement"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;

    std::optional<std::string> title() const { return textValue("title"); }
    std::optional<std::string> body() const { return textValue("body"); }
    std::optional<platform::Date> createdAt() const { return dateValue("createdAt"); }

    // Mailbox item. A title that is the empty string shows the "ANNOUNCEMENT" text; no title shows none.
    std::optional<int64_t> ID() const override { return PLRManagedFeedbackObject::ID(); }
    std::optional<platform::Date> mailboxSortDate() const override { return createdAt(); }
    std::shared_ptr<PLRProject> project() const override;
    bool shouldAppearInInbox() const override { return true; }
    bool unread() const override { return boolValue("unread").value_or(false); }
    std::string itemTitle() const override;
    std::string itemSubtitle() const override;
    std::optional<std::string> htmlToRender() const override { return body(); }
    std::shared_ptr<PLRBugForm> detailItemBugForm() const override { return nullptr; }
    std::shared_ptr<PLRFormResponse> detailItemFormResponse() const override { return nullptr; }
};

class PLRSurvey : public PLRDetailMailboxContent {
public:
    explicit PLRSurvey(std::shared_ptr<PLRBugForm> bugForm,
                       std::shared_ptr<PLRFormResponse> formResponse = nullptr);

    std::shared_ptr<PLRBugForm> bugForm() const;
    // The participant's response: fetched from the form's context while none is remembered (the last
    // one found), remembered once found. A failed fetch leaves it unknown.
    std::shared_ptr<PLRFormResponse> formResponse() const;

    // Same bug form, and either both without a response or both with responses of equal ID.
    bool isEqualToSurvey(const PLRSurvey &other) const;
    bool operator==(const PLRSurvey &other) const { return isEqualToSurvey(other); }

    bool canTake() const;
    std::string surveyActionText() const;

    std::optional<int64_t> ID() const override;
    std::optional<platform::Date> mailboxSortDate() const override;
    std::shared_ptr<PLRProject> project() const override;
    bool shouldAppearInInbox() const override { return formResponse() == nullptr; }
    bool unread() const override;
    std::string itemTitle() const override;
    std::string itemSubtitle() const override;
    std::optional<std::string> htmlToRender() const override;
    std::shared_ptr<PLRBugForm> detailItemBugForm() const override { return bugForm(); }
    std::shared_ptr<PLRFormResponse> detailItemFormResponse() const override { return formResponse(); }

private:
    std::shared_ptr<PLRBugForm> bugForm_;
    mutable std::shared_ptr<PLRFormResponse> formResponse_;
};
