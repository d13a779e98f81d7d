// The portal's data as the stand-in serves it: one participant and the full details of each of the
// participant's projects, loaded from JSON files and changeable by tests to build variants.
//
// Layout of a fixture folder: "participant.json" ({"id", "user_name", "device_token"}) and one file
// per project under "projects/" holding the object the project-details route answers (forms with
// their question groups and "form_responses" buckets, announcements, surveys, technology, ...).
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_portal {

struct Participant {
    int64_t id = 0;
    std::string userName;
    std::string deviceToken;
};

class FixtureSet {
public:
    // The folder of the fixtures shipped with the stand-in (compiled in).
    static std::string standardDirectory();
    // The shipped fixtures; aborts the test run when they do not load (they are part of the build).
    static FixtureSet standard();
    // Reads a fixture folder; an unreadable or malformed file is an error naming it.
    static platform::Result<FixtureSet> load(const std::string &directory);
    // One regular-expression replacement in a fixture file's text.
    struct TextEdit {
        std::string pattern;
        std::string replacement;
    };
    // The shipped fixtures copied to `folder` with `edits` applied in turn to the file `relativePath`
    // (e.g. "projects/101.json"), then loaded: variants of a project without a fixture folder each.
    static platform::Result<FixtureSet> copyWithTextEdits(const std::string &folder,
                                                          const std::string &relativePath,
                                                          const std::vector<TextEdit> &edits);

    Participant participant;
    // Project details by project id, each exactly as the details route sends it.
    std::map<int64_t, platform::Value> projects;

    // ---- Lookups (nullptr when absent) ----
    platform::Value *project(int64_t id);
    // A form of any project, found by its "id".
    platform::Value *form(int64_t id);
    // A response in any bucket of any form; `bucket` (when given) receives the bucket name.
    platform::Value *response(int64_t id, std::string *bucket = nullptr);
    // The project that holds a form.
    int64_t projectOfForm(int64_t formID) const;
    const platform::Value *form(int64_t id) const;
    const platform::Value *response(int64_t id, std::string *bucket = nullptr) const;

    // ---- Variant builders ----
    // Adds or replaces a project's details (keyed by its "id").
    FixtureSet &putProject(platform::Value details);
    FixtureSet &removeProject(int64_t id);
    // Sets "acknowledged?" of an announcement; std::nullopt removes the key.
    FixtureSet &setAcknowledged(int64_t announcementID, std::optional<bool> acknowledged);
    // Puts a response into a form's bucket ("draft", "pending_info" or "complete"), moving it out of
    // any other bucket.
    FixtureSet &putResponse(int64_t formID, const std::string &bucket, platform::Value response);
    FixtureSet &removeResponse(int64_t responseID);

    // The summary object the projects list sends for a project: its scalar fields, its builds, and
    // its forms with their scalar fields only (stubs: no question groups, no responses).
    static platform::Value summaryOf(const platform::Value &details);
};

} // namespace testing_portal
