// PLRAnnouncement: the portal import (a missing creation date reads the platform clock) and the
// mailbox texts.
#include <PlumoraData/announcement.h>
#include <PlumoraData/app_bundle.h>
#include <PlumoraData/json_values.h>
#include <PlumoraData/project.h>

#include "record_values.h"

#include <foundation/clock.h>

using plr_detail::setFlag;
using plr_detail::setOptional;

// Copies portal JSON onto the announcement's stored attributes and derives the list texts from
// them. The import rejects nothing and reports success whatever the JSON holds; the link to the
// project is read here but not set by it.
platform::Status PLRAnnouncement::setPropertiesFromJSONObject(const platform::Value &json) {
    setOptional(*this, "title", PLRJSONText(json, "title"));
    setOptional(*this, "body", PLRJSONText(json, "body"));
    setOptional(*this, "type", PLRJSONText(json, "type"));
    const auto *created = json.find("created_at");
    // The clock stands in for a null or absent date only; a present value goes to the parser
    // instead.
    setOptional(*this, "createdAt",
                PLRJSONIsNull(created) ? std::optional<platform::Date>(platform::Clock::now())
                                       : PLRJSONDateFromString(created));
    // The flag is inverted: acknowledged false gives unread true, and an absent value counts as
    // read.
    auto acknowledged = PLRJSONBool(json, "acknowledged?");
    setFlag(*this, "unread", acknowledged ? !*acknowledged : false);
    setFlag(*this, "softDeleted", false);
    return {};
}

std::shared_ptr<PLRProject> PLRAnnouncement::project() const {
    return std::dynamic_pointer_cast<PLRProject>(object("project"));
}

std::string PLRAnnouncement::itemTitle() const {
    auto t = title();
    // No title gives an empty string, while a present but empty title gives the localized text.
    if (!t)
        return {};
    return t->empty() ? PLRLocalizedString("ANNOUNCEMENT") : *t;
}

std::string PLRAnnouncement::itemSubtitle() const { return PLRLocalizedString("ANNOUNCEMENT"); }
