// PLRProject and the catalogue entities: import and the project's queries.
#include <PlumoraData/announcement.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/json_values.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>

#include "record_values.h"

#include <foundation/format.h>

#include <algorithm>
#include <set>

using plr_detail::setFlag;
using plr_detail::setOptional;

namespace {

// Imports a JSON array into a to-many relationship, which then holds exactly the imported records.
template <typename T>
platform::Status importInto(Stratyx::ManagedObject &owner, std::string_view key,
                            const platform::Value &array) {
    auto context = owner.managedObjectContext();
    // A failed import returns here, before setObjects, so the relationship keeps the records it
    // had.
    PLATFORM_TRY_ASSIGN(auto records, PLRManagedFeedbackObject::importArray<T>(array, *context));
    owner.setObjects(key, PLRAsObjects(records));
    return {};
}

// An integer decides first, and any value but 0 counts as true; the boolean is read only when
// there is no integer. With neither, the answer is false.
bool positiveUnsigned(const platform::Value &json, std::string_view key) {
    auto v = PLRJSONInteger(json, key);
    if (v)
        return *v != 0;
    return PLRJSONBool(json, key).value_or(false);
}

} // namespace

// Applies a project's JSON to the record, plain attributes first and then the related lists. A
// text that can't be read clears its attribute, while a list missing from the JSON leaves its
// relationship as it was, so a partial answer doesn't wipe it. The first import that fails ends
// the method, and what was set before it stays set on the record.
platform::Status PLRProject::setPropertiesFromJSONObject(const platform::Value &json) {
    setOptional(*this, "name", PLRJSONText(json, "project_name"));
    setOptional(*this, "status", PLRJSONText(json, "status"));
    setFlag(*this, "is_public", positiveUnsigned(json, "is_public"));
    setOptional(*this, "buildPrefix", PLRJSONText(json, "build_prefix"));
    // A null URL keeps the stored thumbnail; a value that isn't text clears it.
    if (!PLRJSONIsNull(json.find("thumbnail_url"))) {
        auto text = PLRJSONText(json, "thumbnail_url");
        setThumbnailURL(text ? platform::URL::fromString(*text) : std::nullopt);
    }
    if (const auto *builds = PLRJSONArray(json, "seeded_builds"))
        PLATFORM_TRY(importInto<PLRBuild>(*this, "builds", *builds));
    if (const auto *forms = PLRJSONArray(json, "forms")) {
        PLATFORM_TRY(importInto<PLRBugForm>(*this, "bugForms", *forms));
        std::vector<Stratyx::ManagedObject::Ref> responses;
        // A response reachable from several forms is listed once, at its first place: forms
        // holding A, B and B, C give A, B, C. The raw pointers stay valid because responses holds
        // a reference to each.
        std::set<const Stratyx::ManagedObject *> seen;
        for (const auto &form : bugForms())
            for (const auto &response : form->objects("formResponses"))
                if (seen.insert(response.get()).second)
                    responses.push_back(response);
        // Rebuilt from the forms just imported, so this has to follow their import.
        setObjects("formResponses", responses);
    }
    if (const auto *announcements = PLRJSONArray(json, "announcements"))
        PLATFORM_TRY(importInto<PLRAnnouncement>(*this, "announcements", *announcements));
    if (const auto *technology = PLRJSONObject(json, "technology")) {
        // Static because the lambda returns a reference to it. Unlike the lists above, one missing
        // inside "technology" is imported as empty and so empties its relationship.
        static const platform::Value kEmpty = platform::Value::array();
        auto arrayOrEmpty = [&](std::string_view key) -> const platform::Value & {
            const auto *a = PLRJSONArray(*technology, key);
            return a ? *a : kEmpty;
        };
        PLATFORM_TRY(importInto<PLRIssueType>(*this, "issueTypes", arrayOrEmpty("technology_issue_types")));
        PLATFORM_TRY(
            importInto<PLRIssueDefinition>(*this, "issueDefinitions", arrayOrEmpty("issue_definitions")));
        PLATFORM_TRY(importInto<PLRFilePredicate>(*this, "filePredicates", arrayOrEmpty("file_predicates")));
    }
    if (const auto *areas = PLRJSONArray(json, "area_pellory_keywords"))
        PLATFORM_TRY(importInto<PLRIssueArea>(*this, "issueAreas", *areas));
    return {};
}

// The record stores the URL as text, so it is parsed again at each read, and text that doesn't
// parse gives none.
std::optional<platform::URL> PLRProject::thumbnailURL() const {
    auto text = textValue("thumbnailURL");
    return text ? platform::URL::fromString(*text) : std::nullopt;
}

void PLRProject::setThumbnailURL(const std::optional<platform::URL> &url) {
    setOptional(*this, "thumbnailURL",
                url ? std::optional<std::string>(url->absoluteString()) : std::nullopt);
}

std::vector<std::shared_ptr<PLRBugForm>> PLRProject::bugForms() const {
    return PLRObjectsAs<PLRBugForm>(objects("bugForms"));
}
std::vector<std::shared_ptr<PLRBuild>> PLRProject::builds() const {
    return PLRObjectsAs<PLRBuild>(objects("builds"));
}

bool PLRProject::isActive() const { return status() == std::optional<std::string>("Active"); }

// Takes the first match in the order of the relationship, or nullptr if no form of this type is
// active.
std::shared_ptr<PLRBugForm> PLRProject::activeBugFormWithType(int64_t type) const {
    for (const auto &form : bugForms())
        if (form->feedbackType() == type && form->active())
            return form;
    return nullptr;
}

// Needs an active project, at least one build and an active form of the type. The checks stop at
// the first that fails, so the debug log names just that reason.
bool PLRProject::canStartBugFormWithType(int64_t type) const {
    constexpr std::string_view caller = "-[PLRProject canStartBugFormWithType:]";
    std::string projectName = name().value_or("(null)");
    if (!isActive()) {
        PLRLog::logDebug(caller, "%@ is not active", projectName);
        return false;
    }
    if (objectIDs("builds").empty()) {
        PLRLog::logDebug(caller, "%@ has 0 builds", projectName);
        return false;
    }
    if (!activeBugFormWithType(type)) {
        PLRLog::logDebug(caller, "%@ has no active bug forms", projectName);
        return false;
    }
    return true;
}

// Stops at the first type that can be started. For a project that isn't active all three are
// tried, and the same reason is logged three times.
bool PLRProject::canStartBugforms() const {
    for (int64_t type : {0, 1, 2})
        if (canStartBugFormWithType(type))
            return true;
    return false;
}

// Names are compared as text, a build without a name counting as "". A project with no builds
// gives an empty string too.
std::string PLRProject::maxBuild() const {
    std::string best;
    bool any = false;
    for (const auto &build : builds()) {
        std::string n = build->name().value_or("");
        if (!any || n > best)
            best = n;
        any = true;
    }
    return best;
}

std::shared_ptr<PLRIssueArea> PLRProject::issueAreaWithKeywordString(std::string_view keyword) const {
    // An area without a keyword never matches, not even an empty keyword, since none and ""
    // compare as different.
    for (const auto &area : PLRObjectsAs<PLRIssueArea>(objects("issueAreas")))
        if (area->keywordString() == std::optional<std::string>(std::string(keyword)))
            return area;
    return nullptr;
}

std::string PLRProject::description() const {
    return platform::format("%@ %@: %@", baseDescription(), ID(), name());
}

platform::Status PLRBuild::setPropertiesFromJSONObject(const platform::Value &json) {
    // A "build_number" key decides the name whenever it is present, even if its value can't be
    // read as text, which clears the name. The "name" key only fills a gap, so it can't overwrite
    // a name the build already has.
    if (json.contains("build_number"))
        setOptional(*this, "name", PLRJSONText(json, "build_number"));
    else if (!name())
        setOptional(*this, "name", PLRJSONText(json, "name"));
    setOptional(*this, "seedDate", PLRJSONDateFromString(json.find("seed_date")));
    return {};
}

platform::Status PLRIssueType::setPropertiesFromJSONObject(const platform::Value &json) {
    // Stored as an empty string when missing, whereas PLRIssueArea clears its displayName in that
    // case.
    setValue("displayName", platform::Value(PLRJSONStringOrEmpty(json.find("display_name"))));
    return {};
}

platform::Status PLRIssueArea::setPropertiesFromJSONObject(const platform::Value &json) {
    setOptional(*this, "keywordString", PLRJSONText(json, "keyword"));
    setOptional(*this, "displayName", PLRJSONText(json, "display_name"));
    return {};
}

platform::Status PLRIssueDefinition::setPropertiesFromJSONObject(const platform::Value &json) {
    setOptional(*this, "issueTypeID", PLRJSONInteger(json, "issue_type_id"));
    setOptional(*this, "issueAreaID", PLRJSONInteger(json, "pellory_keyword_id"));
    // A definition without matchers imports an empty array, which drops the file requirements of
    // an earlier import.
    const auto *matchers = PLRJSONArray(json, "issue_file_matchers");
    return importInto<PLRFileRequirement>(*this, "fileRequirements",
                                          matchers ? *matchers : platform::Value::array());
}
