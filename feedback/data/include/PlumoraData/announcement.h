// Announcements of a project.
#pragma once

#include <PlumoraData/feedback_object.h>

class PLRAnnouncement : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "Announcement"; }
    std::string className() const override { return "PLRAnnouncement"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;
    bool unread() const { return boolValue("unread").value_or(false); }
};
