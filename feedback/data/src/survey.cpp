// PLRSurvey: a survey form as a mailbox item, whether it may be taken, and its action button's text.
#include <PlumoraData/announcement.h>
#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>

#include <algorithm>
#include <cctype>

// Presents a bug form, with the response to it if there is one, as a survey in the mailbox. The
// constructor may be given no response; formResponse() then looks one up in the form's context and
// keeps it for later calls. Availability, unread state and button text are worked out from the
// form's responses on each call. Apart from bugForm(), formResponse() and isEqualToSurvey(), the
// methods can dereference the form unchecked, so it must not be null.
PLRSurvey::PLRSurvey(std::shared_ptr<PLRBugForm> bugForm, std::shared_ptr<PLRFormResponse> formResponse)
    : bugForm_(std::move(bugForm)), formResponse_(std::move(formResponse)) {}

std::shared_ptr<PLRBugForm> PLRSurvey::bugForm() const { return bugForm_; }

std::shared_ptr<PLRFormResponse> PLRSurvey::formResponse() const {
    if (formResponse_ || !bugForm_)
        return formResponse_;
    auto context = bugForm_->managedObjectContext();
    if (!context)
        return nullptr;
    Stratyx::FetchRequest request{PLRFormResponse::entityName()};
    request.predicate = Stratyx::eq("bugForm", std::shared_ptr<Stratyx::ManagedObject>(bugForm_));
    auto found = context->executeFetchRequest(request);
    // A failed or empty fetch stores nothing, so the next call searches again and can find a
    // response created in the meantime.
    if (found.ok() && !found->empty())
        formResponse_ = std::dynamic_pointer_cast<PLRFormResponse>(found->back());
    return formResponse_;
}

// Forms are compared by pointer and responses by ID. Two surveys of one form without responses are
// equal; if just one has a response, they differ.
bool PLRSurvey::isEqualToSurvey(const PLRSurvey &other) const {
    if (bugForm_ != other.bugForm_)
        return false;
    auto mine = formResponse();
    auto theirs = other.formResponse();
    if (!mine || !theirs)
        return !mine && !theirs;
    return mine->ID() == theirs->ID();
}

namespace {

bool anyCompleted(const std::vector<std::shared_ptr<PLRFormResponse>> &responses) {
    return std::any_of(responses.begin(), responses.end(), [](const auto &r) { return r->isCompleted(); });
}

std::string lowercased(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for a negative char value,
    // which bytes above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// The first matching rule decides: a repeating form can be taken at any time, and so can one
// without responses.
bool PLRSurvey::canTake() const {
    if (bugForm_->boolValue("shouldRepeat").value_or(false))
        return true;
    auto responses = bugForm_->formResponses();
    if (responses.empty())
        return true;
    // Per build, only a completed response from the running build blocks: one completed on build
    // A1 does not stop the survey on A2. If the running build is unknown, nothing blocks.
    if (lowercased(bugForm_->textValue("repeatPer").value_or("")) == "build") {
        auto build = PLRSharedConstants::swVers();
        return std::none_of(responses.begin(), responses.end(), [&](const auto &r) {
            return r->isCompleted() && build && r->textValue("buildString") == build;
        });
    }
    return !anyCompleted(responses);
}

bool PLRSurvey::unread() const { return shouldAppearInInbox() && !anyCompleted(bugForm_->formResponses()); }

std::string PLRSurvey::surveyActionText() const {
    if (auto response = formResponse())
        return PLRLocalizedString(response->isCompleted() ? "SURVEY_COMPLETED" : "SURVEY_CONTINUE_BUTTON");
    if (!canTake())
        return PLRLocalizedString("SURVEY_COMPLETED");
    auto responses = bugForm_->formResponses();
    if (std::any_of(responses.begin(), responses.end(), [](const auto &r) { return !r->isCompleted(); }))
        return PLRLocalizedString("SURVEY_CONTINUE_BUTTON");
    if (anyCompleted(responses))
        return PLRLocalizedString("SURVEY_TAKE_AGAIN_BUTTON");
    return PLRLocalizedString("SURVEY_TAKE_BUTTON");
}

// Once a response exists its ID replaces the form's, even if it is still unset, so the value can
// change during a survey's life.
std::optional<int64_t> PLRSurvey::ID() const {
    auto response = formResponse();
    return response ? response->ID() : bugForm_->ID();
}

std::optional<platform::Date> PLRSurvey::mailboxSortDate() const { return bugForm_->dateValue("updatedAt"); }

std::shared_ptr<PLRProject> PLRSurvey::project() const { return bugForm_->project(); }

std::string PLRSurvey::itemTitle() const {
    auto name = bugForm_->name();
    if (!name)
        return {};
    return name->empty() ? PLRLocalizedString("SURVEY") : *name;
}

std::string PLRSurvey::itemSubtitle() const { return PLRLocalizedString("SURVEY"); }

std::optional<std::string> PLRSurvey::htmlToRender() const { return bugForm_->textValue("text"); }
