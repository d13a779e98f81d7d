// Loading the fixture folder and the builders tests use for variants of it.
#include <testing/portal/fixtures.h>

#include <foundation/json.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace testing_portal {

namespace {

// Turns a fixture folder into a participant and a set of JSON trees keyed by project id, and
// offers lookups and edits on them. Both walk the same path, from project to "forms" to
// "form_responses" to one of these buckets, mostly through eachForm. The lookups return pointers
// into the trees, so a change made through one changes the set. Loading reports failures as a
// Result, while the edits return the set for chaining and skip what they cannot find.
constexpr const char *kBuckets[] = {"draft", "pending_info", "complete"};

platform::Error fixtureError(const std::string &file, const std::string &why) {
    return platform::Error::make("TestingPortalFixtures", 1, file + ": " + why);
}

platform::Result<platform::Value> readJSONFile(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fixtureError(file.string(), "cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    auto value = platform::json::read(text.str());
    if (!value.ok())
        return fixtureError(file.string(), value.error().description());
    return value;
}

// An empty optional equals no number, so an object without an integer "id" never matches a search.
std::optional<int64_t> idOf(const platform::Value &v) { return v["id"].asInt64(); }

// Calls `visit(form)` for every form of every project until it answers true.
template <typename Projects, typename Visit> void eachForm(Projects &projects, Visit visit) {
    for (auto &[id, details] : projects) {
        auto *forms = details.find("forms");
        // A project without a "forms" array is passed over, not treated as an error.
        if (!forms || !forms->asArray())
            continue;
        for (auto &form : *forms->asArray())
            if (visit(id, form))
                return;
    }
}

// ValueT may be const or not, so one search serves both. `bucket` may be null and is written only
// on a match. Buckets are tried in the order of kBuckets, so a response listed under both "draft"
// and "complete" is reported as a draft.
template <typename ValueT> ValueT *findResponseIn(ValueT &form, int64_t responseID, std::string *bucket) {
    auto *buckets = form.find("form_responses");
    if (!buckets)
        return nullptr;
    for (const char *name : kBuckets) {
        auto *list = buckets->find(name);
        if (!list || !list->asArray())
            continue;
        for (auto &response : *list->asArray())
            if (idOf(response) == responseID) {
                if (bucket)
                    *bucket = name;
                return &response;
            }
    }
    return nullptr;
}

} // namespace

std::string FixtureSet::standardDirectory() { return TESTING_PORTAL_FIXTURES_DIR; }

// For callers without an error path: a failure to load prints its reason and aborts. Use load()
// where the failure has to be handled.
FixtureSet FixtureSet::standard() {
    auto loaded = load(standardDirectory());
    if (!loaded.ok()) {
        std::fprintf(stderr, "testing_portal: shipped fixtures do not load: %s\n",
                     loaded.error().description().c_str());
        std::abort();
    }
    return std::move(loaded).value();
}

// Copies the shipped folder, rewrites one file of the copy as plain text and loads the result, so
// an edit that breaks the JSON of a loaded file comes back as load()'s error. The copy does not
// overwrite: a folder that already holds one of the files gives an error. The shipped files stay
// untouched.
platform::Result<FixtureSet> FixtureSet::copyWithTextEdits(const std::string &folder,
                                                           const std::string &relativePath,
                                                           const std::vector<TextEdit> &edits) {
    std::error_code failure;
    std::filesystem::copy(standardDirectory(), folder, std::filesystem::copy_options::recursive, failure);
    if (failure)
        return fixtureError(folder, "cannot copy the shipped fixtures: " + failure.message());
    const std::string file = folder + "/" + relativePath;
    std::ifstream in(file);
    if (!in)
        return fixtureError(file, "not a fixture file");
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::string edited = text.str();
    // Edits run in order, each on the output of the one before, and replace every match. "$1" in a
    // replacement stands for the pattern's first group, and a malformed pattern throws
    // std::regex_error.
    for (const auto &edit : edits)
        edited = std::regex_replace(edited, std::regex(edit.pattern), edit.replacement);
    // The temporary stream is closed at the end of this statement, which puts the text on disk
    // before load() reads it.
    std::ofstream(file, std::ios::trunc) << edited;
    return load(folder);
}

// Stops at the first bad file and returns its error, so a caller never gets a partly filled set.
platform::Result<FixtureSet> FixtureSet::load(const std::string &directory) {
    const std::filesystem::path root(directory);
    FixtureSet set;
    PLATFORM_TRY_ASSIGN(auto participant, readJSONFile(root / "participant.json"));
    auto id = participant["id"].asInt64();
    const auto *name = participant["user_name"].asText();
    const auto *token = participant["device_token"].asText();
    if (!id || !name || !token)
        return fixtureError((root / "participant.json").string(),
                            "needs \"id\", \"user_name\" and \"device_token\"");
    set.participant = {*id, *name, *token};

    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(root / "projects", ec))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    // A folder that cannot be opened yields no entries, so only `ec` tells it from an empty one,
    // which loads as a set without projects.
    if (ec)
        return fixtureError((root / "projects").string(), ec.message());
    for (const auto &file : files) {
        PLATFORM_TRY_ASSIGN(auto details, readJSONFile(file));
        auto projectID = idOf(details);
        if (!details.isDictionary() || !projectID)
            return fixtureError(file.string(), "is not a project object with an integer \"id\"");
        // The key is the "id" inside the file, not the file's name. Ids must differ between files:
        // a repeated one replaces the earlier project, and the directory's order is unspecified.
        set.projects[*projectID] = std::move(details);
    }
    return set;
}

platform::Value *FixtureSet::project(int64_t id) {
    auto it = projects.find(id);
    return it == projects.end() ? nullptr : &it->second;
}

platform::Value *FixtureSet::form(int64_t id) {
    platform::Value *found = nullptr;
    eachForm(projects, [&](int64_t, platform::Value &form) {
        if (idOf(form) == id)
            found = &form;
        // True ends the walk over all projects, so the first form with the id wins.
        return found != nullptr;
    });
    return found;
}

// The cast only shares the search: the other overload changes nothing, and the result is const
// again.
const platform::Value *FixtureSet::form(int64_t id) const { return const_cast<FixtureSet *>(this)->form(id); }

// Answers 0 when no project holds the form, so 0 cannot serve as a project id here.
int64_t FixtureSet::projectOfForm(int64_t formID) const {
    int64_t owner = 0;
    eachForm(projects, [&](int64_t projectID, const platform::Value &form) {
        if (idOf(form) == formID)
            owner = projectID;
        return owner != 0;
    });
    return owner;
}

// `bucket` keeps its old content when the response is not found, so test the returned pointer
// first.
platform::Value *FixtureSet::response(int64_t id, std::string *bucket) {
    platform::Value *found = nullptr;
    eachForm(projects, [&](int64_t, platform::Value &form) {
        found = findResponseIn(form, id, bucket);
        return found != nullptr;
    });
    return found;
}

const platform::Value *FixtureSet::response(int64_t id, std::string *bucket) const {
    return const_cast<FixtureSet *>(this)->response(id, bucket);
}

// Replaces a project with the same id as a whole, without merging. Details that lack an integer
// "id" are dropped.
FixtureSet &FixtureSet::putProject(platform::Value details) {
    if (auto id = idOf(details))
        projects[*id] = std::move(details);
    return *this;
}

FixtureSet &FixtureSet::removeProject(int64_t id) {
    projects.erase(id);
    return *this;
}

// Three outcomes: true or false is stored under "acknowledged?", and none removes the key. The
// walk does not stop at a match, so an announcement listed by several projects changes in all of
// them.
FixtureSet &FixtureSet::setAcknowledged(int64_t announcementID, std::optional<bool> acknowledged) {
    for (auto &[id, details] : projects) {
        auto *list = details.find("announcements");
        if (!list || !list->asArray())
            continue;
        for (auto &announcement : *list->asArray()) {
            if (idOf(announcement) != announcementID)
                continue;
            if (acknowledged)
                announcement.set("acknowledged?", *acknowledged);
            else
                announcement.erase("acknowledged?");
        }
    }
    return *this;
}

FixtureSet &FixtureSet::removeResponse(int64_t responseID) {
    eachForm(projects, [&](int64_t, platform::Value &form) {
        auto *buckets = form.find("form_responses");
        if (!buckets)
            return false;
        for (const char *name : kBuckets) {
            auto *list = buckets->find(name);
            if (!list || !list->asArray())
                continue;
            std::erase_if(*list->asArray(), [&](const platform::Value &r) { return idOf(r) == responseID; });
        }
        // False keeps the walk going, so copies under other forms and buckets go too.
        return false;
    });
    return *this;
}

// Moves as well as adds: putting a draft with id 7 into "complete" leaves just the complete one.
// The removal comes before the form lookup, so with an unknown formID the set ends up without the
// response. A response that lacks an id changes nothing.
FixtureSet &FixtureSet::putResponse(int64_t formID, const std::string &bucket, platform::Value response) {
    auto id = idOf(response);
    if (!id)
        return *this;
    removeResponse(*id);
    platform::Value *target = form(formID);
    if (!target)
        return *this;
    if (!target->find("form_responses"))
        target->set("form_responses", platform::Value::dictionary());
    auto *buckets = target->find("form_responses");
    // Any bucket name is accepted and created on demand, but response() and removeResponse() look
    // only in those of kBuckets.
    if (!buckets->find(bucket))
        buckets->set(bucket, platform::Value::array());
    buckets->find(bucket)->append(std::move(response));
    return *this;
}

// Derives a project's list entry from its details, so the two cannot disagree. A form {"id": 5,
// "questions": [...]} shrinks to the stub {"id": 5}, while "seeded_builds" is taken over whole.
platform::Value FixtureSet::summaryOf(const platform::Value &details) {
    auto scalarsOf = [](const platform::Value &object) {
        platform::Value scalars = platform::Value::dictionary();
        if (const auto *entries = object.asDictionary())
            for (const auto &[key, value] : *entries)
                if (!value.isArray() && !value.isDictionary())
                    scalars.set(key, value);
        return scalars;
    };
    platform::Value summary = scalarsOf(details);
    // The list names each project's builds and its forms as stubs, so that a participant can start
    // a report from the list before any project's details were fetched.
    if (const auto *builds = details.find("seeded_builds"); builds && builds->isArray())
        summary.set("seeded_builds", *builds);
    if (const auto *forms = details.find("forms"); forms && forms->asArray()) {
        platform::Value stubs = platform::Value::array();
        for (const auto &form : *forms->asArray())
            stubs.append(scalarsOf(form));
        summary.set("forms", std::move(stubs));
    }
    return summary;
}

} // namespace testing_portal
