// Which diagnostic files a response needs: predicates over answers, requirement patterns and icons.
#include <PlumoraData/bug_form.h>
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>

#include <foundation/format.h>
#include <foundation/text.h>

#include <map>
#include <set>

// Decides which files a response must attach. fileRequirements() walks the project's file
// predicates, keeps those whose conditions the answers satisfy, and gathers their requirements
// without repeats. Each requirement then tests filenames against its own regular expression. That
// expression is compiled on first use and kept in regex_ with a time limit attached; once set, by
// compiling or by the setter, it is used instead of the stored pattern. A pattern that is absent
// or does not compile gives no expression, and so matches no filename.
std::optional<platform::Regex> PLRFileRequirement::regularExpression() const {
    if (regex_)
        return regex_;
    auto pattern = textValue("regularExpressionPattern");
    if (!pattern)
        return std::nullopt;
    auto compiled = platform::Regex::compile(*pattern);
    if (!compiled.ok()) {
        PLRLog::logError("-[PLRFileRequirement regularExpression]", "Error parsing incoming regex /%@/: %@",
                         *pattern, compiled.error());
        return std::nullopt;
    }
    regex_ = compiled->withTimeLimit(PLRRequirementRegexTimeLimit);
    return regex_;
}

void PLRFileRequirement::setRegularExpression(std::optional<platform::Regex> expression) {
    regex_ = std::move(expression);
}

// Searches for the pattern anywhere in the name, so a pattern meant for the whole name needs its
// own anchors. No expression, a timeout or another matching error all count as no match.
bool PLRFileRequirement::matchesFilename(std::string_view filename) const {
    auto regex = regularExpression();
    if (!regex)
        return false;
    auto found = regex->matchesAnywhere(filename);
    if (found.ok())
        return *found;
    // timeLimitLogged_ limits the timeout message to one per requirement object, however many
    // names are tried.
    if (found.error().code() == platform::kRegexTimeOutError && !timeLimitLogged_) {
        timeLimitLogged_ = true;
        PLRLog::logError("-[PLRFileRequirement matchesFilename:]", "Regex /%@/ exceeded its time limit",
                         regex->pattern());
    }
    return false;
}

std::optional<std::string>
PLRFileRequirement::assetNameForExtension(const std::optional<std::string> &extension) {
    // Nullopt comes back only for a missing extension; an unlisted or empty one gets the fallback
    // name, which iconForFileName relies on when it dereferences the result.
    if (!extension)
        return std::nullopt;
    std::string e = platform::lowercased(*extension);
    if (e == "mov")
        return "videoFile";
    for (const char *photo : {"png", "jpg", "gif", "tif", "bmp"})
        if (e == photo)
            return "photoFile";
    return "velomar-drafts";
}

std::string PLRFileRequirement::iconForFileName(std::string_view filename) {
    size_t slash = filename.rfind('/');
    std::string_view last = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    size_t dot = last.rfind('.');
    // Only the last path component counts: "logs.d/clip.MOV" gives "MOV", then "videoFile". A
    // leading dot starts no extension, so ".png" gives an empty one and the fallback icon.
    std::string extension =
        dot == std::string_view::npos || dot == 0 ? std::string() : std::string(last.substr(dot + 1));
    return *assetNameForExtension(extension);
}

std::string PLRFileRequirement::description() const {
    return platform::format("%@ %@ (%@)", baseDescription(), name(), ID());
}

std::string PLRFilePredicateCondition::description() const {
    return platform::format("%@ = %@", textValue("questiontat"), textValue("questionvalue"));
}

// Conditions on the same role are alternatives, while different roles must all hold. With area=A,
// area=B and type=X, an answer of B for area and X for type satisfies it; B alone does not. A
// predicate without conditions is satisfied.
bool PLRFilePredicate::satisfiedBy(const PLRFormResponse &response) const {
    std::map<std::string, bool> roles;
    auto form = response.bugForm();
    for (const auto &condition : objects("conditions")) {
        auto role = condition->textValue("questiontat").value_or("");
        // Creates the role's entry as false before any lookup, so a role whose question or answer
        // is missing still fails the final check.
        bool &held = roles[role];
        auto question = form ? form->questionWithRole(role) : nullptr;
        auto answer = question && question->ID()
                          ? response.answerForQuestionID(platform::Value(*question->ID()))
                          : nullptr;
        auto wanted = condition->textValue("questionvalue");
        if (!answer || !wanted)
            continue;
        for (const auto &v : answer->values().value_or(platform::Value::Array{}))
            if (v.isText() && *v.asText() == *wanted)
                held = true;
    }
    for (const auto &[role, held] : roles)
        if (!held)
            return false;
    return true;
}

std::vector<std::shared_ptr<PLRFileRequirement>> PLRFormResponse::fileRequirements() const {
    std::vector<std::shared_ptr<PLRFileRequirement>> result;
    auto form = bugForm();
    if (form) {
        auto type = form->feedbackType();
        // Forms of these feedback types never ask for files, whatever the project's predicates
        // say.
        if (type == 1 || type == 3 || type == 4)
            return result;
    }
    auto p = project();
    if (!p)
        return result;
    // Predicates may share a requirement; comparing object pointers keeps its first occurrence and
    // so the order in which requirements were met.
    std::set<const Stratyx::ManagedObject *> seen;
    for (const auto &predicate : PLRObjectsAs<PLRFilePredicate>(p->objects("filePredicates"))) {
        if (!predicate->satisfiedBy(*this))
            continue;
        for (const auto &requirement : PLRObjectsAs<PLRFileRequirement>(predicate->objects("matchers")))
            if (seen.insert(requirement.get()).second)
                result.push_back(requirement);
    }
    return result;
}
