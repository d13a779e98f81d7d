// The mailboxes' fetches, lists and counts.
#include <PlumoraData/announcement.h>
#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/inbox.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>

namespace {

using ObjectRef = std::shared_ptr<Stratyx::ManagedObject>;

// Works out what each mailbox of a project lists and counts, by building fetch requests and
// running them in the project's managed object context. For drafts, submitted responses and the
// outbox, the mailbox supplies one request and PLRFormResponseInbox uses it for both the list and
// the count. The combined inbox builds its own requests and joins announcements with surveys. A
// missing project, a missing context or a failed fetch leads to an empty list or a zero count, not
// to an error for the caller.
ObjectRef asObject(const std::shared_ptr<PLRProject> &project) { return project; }

// `caller` only labels the log line of a failed fetch. Without a project or a context the result
// is empty and nothing is logged.
std::vector<PLRMailboxItem> fetchItems(const std::shared_ptr<PLRProject> &project,
                                       const Stratyx::FetchRequest &request, std::string_view caller) {
    auto context = project ? project->managedObjectContext() : nullptr;
    if (!context)
        return {};
    auto found = context->executeFetchRequest(request);
    if (!found.ok()) {
        PLRLog::logError(caller, "Fetch request error %@", found.error());
        return {};
    }
    std::vector<PLRMailboxItem> items;
    // The row count is an upper bound, since objects that fail the cast below are left out.
    items.reserve(found->size());
    // Each reference moves over instead of being copied: a long list pays no count per row.
    for (auto &object : *found)
        if (auto *item = dynamic_cast<PLRDetailMailboxContent *>(object.get()))
            items.emplace_back(std::move(object), item);
    return items;
}

// A failed count gives 0 and is not logged, so a zero does not prove that the mailbox is empty.
uint64_t countOf(const std::shared_ptr<PLRProject> &project, const Stratyx::FetchRequest &request) {
    auto context = project ? project->managedObjectContext() : nullptr;
    if (!context)
        return 0;
    auto counted = context->countForFetchRequest(request);
    return counted.ok() ? *counted : 0;
}

// An unset flag or stage reads as NO or 0, as the accessors read it, so a record made without them
// (a draft from the portal, a fresh local response) still lands in its mailbox.
Stratyx::Predicate equalsOrUnset(const std::string &key, Stratyx::Operand zero) {
    return Stratyx::anyOf({Stratyx::eq(key, std::move(zero)), Stratyx::isNil(key)});
}

Stratyx::FetchRequest formResponses(Stratyx::Predicate predicate) {
    Stratyx::FetchRequest request{PLRFormResponse::entityName()};
    request.predicate = std::move(predicate);
    return request;
}

} // namespace

// The base mailbox holds nothing, whatever the project: zero here and an empty list below.
// Mailboxes with content supply their own versions.
uint64_t PLRInbox::unreadCountForProject(const std::shared_ptr<PLRProject> &) const { return 0; }

std::vector<PLRMailboxItem>
PLRInbox::inboxItemsForProject(const std::shared_ptr<PLRProject> &,
                               const std::vector<Stratyx::SortDescriptor> &) const {
    return {};
}

std::string PLRCombinedInbox::displayText() const { return PLRLocalizedString("COMBINED_INBOX"); }

// Adds two separate counts, so 3 unread announcements and 2 unanswered surveys give 5. If one
// count fails it adds 0 and the other still shows.
uint64_t PLRCombinedInbox::unreadCountForProject(const std::shared_ptr<PLRProject> &project) const {
    Stratyx::FetchRequest announcements{PLRAnnouncement::entityName()};
    announcements.predicate =
        Stratyx::allOf({Stratyx::eq("project", asObject(project)), Stratyx::eq("unread", true)});
    Stratyx::FetchRequest surveys{PLRBugForm::entityName()};
    // A survey has no unread flag in this test; having no form response takes its place. It leaves
    // the count as soon as it has one response.
    surveys.predicate =
        Stratyx::allOf({Stratyx::eq("project", asObject(project)), Stratyx::eq("role", int64_t{1}),
                        Stratyx::countEq("formResponses", 0)});
    return countOf(project, announcements) + countOf(project, surveys);
}

std::vector<PLRMailboxItem>
PLRCombinedInbox::inboxItemsForProject(const std::shared_ptr<PLRProject> &project,
                                       const std::vector<Stratyx::SortDescriptor> &sortDescriptors) const {
    Stratyx::FetchRequest request{PLRAnnouncement::entityName()};
    request.predicate = Stratyx::eq("project", asObject(project));
    auto items = fetchItems(project, request,
                            PLR_CALLER("-[PLRCombinedInbox inboxItemsForProject:withSortDescriptors:]"));
    // Announcements and surveys are sorted apart and then joined, so the descriptors order items
    // within each group only. An announcement comes before every survey, even where the
    // descriptors alone would put it later.
    PLRSortMailboxItems(items, sortDescriptors);

    std::vector<PLRMailboxItem> surveys;
    // fetchItems copes with a null project by itself, but the call below dereferences the pointer.
    if (project) {
        // The list takes its surveys from this fetched property, while the unread count spells out
        // its own predicate. A change to one is not picked up by the other. If the property cannot
        // be read, the announcements are still returned.
        auto forms = project->fetchedProperty("surveys");
        if (forms.ok())
            for (const auto &form : PLRObjectsAs<PLRBugForm>(*forms))
                surveys.push_back(std::make_shared<PLRSurvey>(form));
    }
    PLRSortMailboxItems(surveys, sortDescriptors);
    items.insert(items.end(), surveys.begin(), surveys.end());
    return items;
}

// Every record the mailbox's request matches counts as unread; no read flag is looked at.
uint64_t PLRFormResponseInbox::unreadCountForProject(const std::shared_ptr<PLRProject> &project) const {
    return countOf(project, fetchRequesForInboxItemsInProject(project));
}

std::vector<PLRMailboxItem> PLRFormResponseInbox::inboxItemsForProject(
    const std::shared_ptr<PLRProject> &project,
    const std::vector<Stratyx::SortDescriptor> &sortDescriptors) const {
    auto items = fetchItems(project, fetchRequesForInboxItemsInProject(project),
                            PLR_CALLER("-[PLRInbox inboxItemsForProject:withSortDescriptors:]"));
    PLRSortMailboxItems(items, sortDescriptors);
    return items;
}

std::string PLRDraftsInbox::displayText() const { return PLRLocalizedString("DRAFTS_INBOX"); }

Stratyx::FetchRequest
PLRDraftsInbox::fetchRequesForInboxItemsInProject(const std::shared_ptr<PLRProject> &project) const {
    // A draft is neither completed nor at a submission stage. Once its stage is 1 to 5 it stops
    // matching here and matches the outbox instead.
    return formResponses(
        Stratyx::allOf({Stratyx::eq("project", asObject(project)), equalsOrUnset("completed", false),
                        equalsOrUnset("localSubmissionStage", int64_t{0})}));
}

std::string PLRSubmittedInbox::displayText() const { return PLRLocalizedString("SUBMITTED_INBOX"); }

Stratyx::FetchRequest
PLRSubmittedInbox::fetchRequesForInboxItemsInProject(const std::shared_ptr<PLRProject> &project) const {
    // `completed` has to be set to true; an unset one reads as NO and belongs to a draft. An unset
    // `requiresAction` is accepted, so only a response that does require action is kept out.
    return formResponses(
        Stratyx::allOf({Stratyx::eq("project", asObject(project)), Stratyx::eq("completed", true),
                        equalsOrUnset("requiresAction", false)}));
}

std::string PLROutbox::displayText() const { return PLRLocalizedString("OUTBOX_INBOX"); }

Stratyx::FetchRequest
PLROutbox::fetchRequesForInboxItemsInProject(const std::shared_ptr<PLRProject> &project) const {
    // Stages 1 to 5 match, both ends included. Stage 0 or an unset stage is left to the drafts,
    // which is why this test does not use equalsOrUnset.
    std::vector<Stratyx::Operand> stages;
    for (int64_t stage = 1; stage <= 5; ++stage)
        stages.emplace_back(stage);
    return formResponses(Stratyx::allOf(
        {Stratyx::eq("project", asObject(project)), Stratyx::in("localSubmissionStage", std::move(stages))}));
}
