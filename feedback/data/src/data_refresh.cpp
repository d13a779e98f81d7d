// PLRData: the project-list refresh and the sweeps it starts, project details and bug forms.
#include <PlumoraData/bug_form.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>
#include <PlumoraData/seed_portal_api.h>

#include "record_access.h"

#include <unordered_set>

namespace {

// Reads the flag inside performAndWait because a managed object belongs to its context's queue. A
// null form, or one without a context, gives false, so refreshBugForm treats it as having nothing
// to fetch.
bool isStubOnContext(const std::shared_ptr<PLRBugForm> &bugForm) {
    bool stub = false;
    if (auto context = bugForm ? bugForm->managedObjectContext() : nullptr)
        context->performAndWait([&] { stub = bugForm->isStub(); });
    return stub;
}

// Submission stages 1-5: the response is on its way to the portal and must survive a purge.
bool isInFlight(uint64_t stage) { return stage >= 1 && stage <= 5; }

// The stub flag splits the active forms between two sweeps: false selects the full forms whose
// resolvers are updated locally, true selects the stubs that refreshKnownBugForms fetches.
// Inactive forms match neither request.
Stratyx::FetchRequest bugFormsWhere(bool stub) {
    Stratyx::FetchRequest request(PLRBugForm::entityName());
    request.predicate = Stratyx::allOf(
        {Stratyx::eq("isStub", platform::Value(stub)), Stratyx::eq("active", platform::Value(true))});
    return request;
}

} // namespace

void PLRData::refreshProjects() {
    // The user check comes first so that a call without a user leaves the flag alone; no callback
    // would follow to clear it. exchange tests and sets in one step, so of two simultaneous
    // callers one starts the fetch and the other returns without being queued.
    if (!hasCurrentUser() || isRefreshingProjects_.exchange(true))
        return;
    std::weak_ptr<PLRData> weak = weak_from_this();
    api()->updateProjectsWithSuccess(
        [weak](const std::vector<std::shared_ptr<PLRProject>> &projects) {
            auto self = weak.lock();
            if (!self)
                return;
            // Cleared before the sweeps and notifications below, so a listener that reacts by
            // asking for another refresh is not turned away.
            self->isRefreshingProjects_.store(false);
            Stratyx::ManagedObjectID userID;
            {
                // The ID is copied under the lock and the lock released before performAndWait, so
                // mutex_ is not held while this thread waits for the private context.
                std::lock_guard lock(self->mutex_);
                userID = self->currentUserID_;
            }
            auto &context = *self->privateQueueContext_;
            context.performAndWait([&] {
                auto user = userID ? context.objectWithID(userID) : nullptr;
                if (!user)
                    return;
                // The links must be stored before purgeOrphanedEntities runs, since the purge
                // judges a project by its count of users.
                user->setObjects("projects", PLRAsObjects(projects));
                context.save();
            });
            self->adoptStoredCurrentUser();
            // The user is checked again because the session may have changed while the request was
            // out. An empty project list skips the purge and the other sweeps and goes to the
            // no-projects notification.
            if (self->hasCurrentUser() && !projects.empty()) {
                // Each of these four calls queues a block on the private context and returns, so
                // the change notification below may be posted before their work is finished.
                self->purgeOrphanedEntities();
                self->updateResolversForLocalBugForms();
                self->cleanUpFormResponsesReadyToComplete();
                self->refreshKnownBugForms();
                self->postOnOwnCenter(PLRLocalDataDidChangeNotification);
            } else {
                self->postOnOwnCenter(PLRUserNoProjects);
            }
        },
        [weak](const platform::Error &error) {
            auto self = weak.lock();
            if (!self)
                return;
            // As on success, the flag is cleared before the notification goes out, so a listener
            // can retry from its handler.
            self->isRefreshingProjects_.store(false);
            PLRLog::logDebug(PLR_CALLER("-[PLRData refreshProjects]"),
                             "Error fetching and saving projects: %@", error.description());
            // The list must stop waiting and offer a way forward.
            self->notificationCenter_.post(
                PLRProjectsRefreshDidFailNotification, self.get(),
                platform::Value::dictionary({{PLRProjectsRefreshErrorKey, error.toValue()}}));
        });
}

// Projects no user holds go, unless a response of theirs is being submitted; responses without a
// project go only while they are untouched drafts.
void PLRData::purgeOrphanedEntities() {
    auto context = privateQueueContext_;
    context->perform([context] {
        // Responses freed by this purge count as untouched: their only change is the lost project.
        std::unordered_set<Stratyx::ManagedObjectID> freed;
        Stratyx::FetchRequest projects(PLRProject::entityName());
        projects.predicate = Stratyx::countEq("users", 0);
        if (auto found = context->executeFetchRequest(projects); found.ok()) {
            for (const auto &project : *found) {
                auto responses = PLRObjectsAs<PLRFormResponse>(project->objects("formResponses"));
                bool keep = false;
                for (const auto &response : responses)
                    keep = keep || isInFlight(response->localSubmissionStage());
                // One response on its way keeps the whole project. With responses at stages 0 and
                // 4, stage 4 counts as in flight, so the project and both of its responses stay.
                if (keep)
                    continue;
                // Must run before deleteObject: losing the project is itself a change, after which
                // hasChanges could no longer tell an untouched draft from an edited one.
                for (const auto &response : responses)
                    if (!response->hasChanges())
                        freed.insert(response->objectID());
                context->deleteObject(project);
            }
        }
        Stratyx::FetchRequest orphans(PLRFormResponse::entityName());
        // Fetched after the deletions above, so that responses which have just lost their project
        // are considered together with those that had none before.
        orphans.predicate = Stratyx::isNil("project");
        if (auto found = context->executeFetchRequest(orphans); found.ok()) {
            for (const auto &record : *found) {
                auto response = std::static_pointer_cast<PLRFormResponse>(record);
                bool untouched = freed.contains(response->objectID()) || !response->hasChanges();
                // Both conditions are needed. A stage 0 draft listed in freed is deleted, a stage
                // 0 draft with unsaved edits of its own is kept, and a response at any other stage
                // is kept whether or not it has changes.
                if (response->localSubmissionStage() == 0 && untouched)
                    context->deleteObject(response);
            }
        }
        context->save();
    });
}

void PLRData::updateResolversForLocalBugForms() {
    auto context = privateQueueContext_;
    context->perform([context] {
        auto found = context->executeFetchRequest(bugFormsWhere(false));
        if (!found.ok())
            return;
        for (const auto &form : PLRObjectsAs<PLRBugForm>(*found))
            form->updateResolvableQuestions();
        platform::Error error;
        // A failed save is logged and not reported further; the next successful project refresh
        // queues this sweep again.
        if (!context->save(&error))
            PLRLog::logDebug(PLR_CALLER("-[PLRData updateResolversForLocalBugForms]"),
                             "Error saving local resolver updates: %@", error.description());
    });
}

void PLRData::refreshKnownBugForms() {
    auto context = privateQueueContext_;
    std::weak_ptr<PLRData> weak = weak_from_this();
    context->perform([context, weak] {
        // The strong reference is taken inside the block, so a queued sweep does not keep PLRData
        // alive; if it has gone by then, no request is sent.
        auto self = weak.lock();
        auto found = context->executeFetchRequest(bugFormsWhere(true));
        if (!self || !found.ok())
            return;
        for (const auto &form : PLRObjectsAs<PLRBugForm>(*found)) {
            auto id = form->ID();
            if (!id)
                continue;
            // One request goes out for each stub with an ID. The success handler is empty because
            // this sweep does nothing with the returned form, and a failure is logged for its own
            // form without stopping the others.
            self->api()->updateBugFormWithID(
                *id, [](const std::shared_ptr<PLRBugForm> &) {},
                [id = *id](const platform::Error &error) {
                    PLRLog::logDebug(PLR_CALLER("-[PLRData refreshKnownBugForms]"),
                                     "Error fetching bug form with ID=%@: %@", id, error.description());
                });
        }
    });
}

// Details are fetched until one fetch succeeds: the ID then enters projectsWithDetailsIDs_ and
// later calls complete at once without a request. The completion receives the project that was
// passed in, not the fetched record, and a project without a remote ID completes without an error.
void PLRData::refreshProjectDetailsForProject(const std::shared_ptr<PLRProject> &project,
                                              ProjectCompletion completion) {
    auto id = PLRRemoteIDOnContext(project);
    if (!id || projectsWithDetailsIDs().contains(*id)) {
        if (completion)
            completion(project, std::nullopt);
        return;
    }
    std::weak_ptr<PLRData> weak = weak_from_this();
    api()->updateProjectDetailsWithID(
        *id,
        [weak, project, completion](const std::shared_ptr<PLRProject> &fetched) {
            if (auto self = weak.lock()) {
                if (auto fetchedID = fetched ? fetched->ID() : std::nullopt) {
                    // The callback can run on a different thread from the callers that look the
                    // set up, hence the lock. A failed fetch adds nothing, so the next call asks
                    // the portal again.
                    std::lock_guard lock(self->detailsMutex_);
                    self->projectsWithDetailsIDs_.insert(*fetchedID);
                }
            }
            if (completion)
                completion(project, std::nullopt);
        },
        [project, completion](const platform::Error &error) {
            if (completion)
                completion(project, error);
        });
}

// Goes to the portal for stubs alone. A full form, or one without a remote ID, completes before
// this method returns and without an error, so callers must be ready for a completion that runs
// synchronously. On each path the completion is given the caller's own object.
void PLRData::refreshBugForm(const std::shared_ptr<PLRBugForm> &bugForm, BugFormCompletion completion) {
    auto id = PLRRemoteIDOnContext(bugForm);
    if (!id || !isStubOnContext(bugForm)) {
        if (completion)
            completion(bugForm, std::nullopt);
        return;
    }
    api()->updateBugFormWithID(
        *id,
        [bugForm, completion](const std::shared_ptr<PLRBugForm> &) {
            if (completion)
                completion(bugForm, std::nullopt);
        },
        [bugForm, completion](const platform::Error &error) {
            if (completion)
                completion(bugForm, error);
        });
}
