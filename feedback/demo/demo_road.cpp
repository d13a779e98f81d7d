// The road: the sign-on library signs the demo account in (no dialog), the portal takes the ticket,
// the data controller mirrors the projects and their mailboxes, and a bug report is started,
// answered and submitted with a gathered log and a screenshot. Library calls run on the main queue, served by the main-loop thread; this thread waits
// on each step's completion.
#include "demo_road.h"

#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/inbox.h>
#include <PlumoraData/project.h>

#include <ZTMZenthra.h>
#include <ZTMZenthraErrors.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <foundation/files.h>
#include <foundation/format.h>

#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// Receives the outcome of the sign-on. The response stays null until the library calls back, and
// signOn polls that field to learn that the request has ended, whether in success or in error.
class SignInDelegate : public ZTMExternalZenthraDelegate {
public:
    void zenthraAuthenticationDidEndWithResponse(ZTMZenthra &, const ZTMAuthenticationResponseRef &r) override {
        response = r;
    }
    // No parent screen is offered, since this run is headless and the password goes in with the
    // request.
    Panelry::ViewControllerRef zenthraParentViewController(ZTMZenthra &) override { return nullptr; }
    ZTMAuthenticationResponseRef response;
};

// Returns false in every case, so a step can print its reason and leave the road in one statement.
// A missing error prints as "no answer".
bool fail(const std::string &step, const std::optional<platform::Error> &error) {
    std::printf("%-14s failed: %s\n", step.c_str(), error ? error->localizedDescription().c_str() : "no answer");
    return false;
}

// A sign-on ticket for the stand-in's demo account, or none.
std::optional<std::string> signOn(const testing_signon::Standin &signon) {
    auto account = testing_signon::demoAccount();
    auto application = testing_signon::demoApplication();
    auto zenthra = ZTMZenthra::sharedInstance();
    auto delegate = std::make_shared<SignInDelegate>();
    // The delegate has to be in place before the request goes out, because the loop below waits
    // for nothing but its callback.
    zenthra->setDelegate(delegate);
    zenthra->setIsUsingLocalTestEndPoint(true);
    auto request = ZTMRequest::externalAuthenticationRequest();
    request->setRealm(account.realm);
    request->setUserName(account.user);
    request->setAppID(application.appID);
    request->setAppIDKey(application.appIDKey);
    zenthra->authenticateWithRequest(request, account.password);
    // The main-loop thread is not running yet, so this thread turns its own run loop to let the
    // answer arrive. Each turn lasts at most a second before the response is looked at again.
    while (!delegate->response)
        platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::seconds(1), true);
    // The library instance is shared and outlives this call, while the delegate belongs to it, so
    // the two are parted on success and failure alike.
    zenthra->setDelegate(nullptr);
    // A response without a token counts as a failure too, which is what allows the token to be
    // dereferenced below.
    if (delegate->response->error() || !delegate->response->token()) {
        fail("sign-on", delegate->response->error());
        return std::nullopt;
    }
    // The check only changes the printed line; a ticket that does not verify is still returned.
    bool verified = signon.verifyTicket(*delegate->response->token()).ok();
    std::printf("%-14s %s signed in, ticket %zu characters%s\n", "sign-on", account.user.c_str(),
                delegate->response->token()->size(), verified ? ", verified by the service" : "");
    return delegate->response->token();
}

// Blocks until the work has run on the main queue, so callers may capture their locals by
// reference and read the results right after.
template <typename F> void onMain(F &&f) { platform::Queue::performOnMainAndWait(std::forward<F>(f)); }

// Prints one row per project, all within a single main-queue block so that no other main-queue
// work falls between the counts. The "inbox" column is taken from the combined inbox. Without a
// project list nothing is printed.
void printProjects(PLRData &data) {
    onMain([&] {
        PLRDraftsInbox drafts;
        PLRSubmittedInbox submitted;
        PLROutbox outbox;
        PLRCombinedInbox combined;
        for (const auto &project : data.projects().value_or(std::vector<std::shared_ptr<PLRProject>>{})) {
            std::printf("%-14s %-28s %zu forms  inbox %zu  drafts %zu  outbox %zu  submitted %zu\n", "project",
                        project->name().value_or("?").c_str(), project->bugForms().size(),
                        combined.inboxItemsForProject(project, {}).size(), drafts.inboxItemsForProject(project, {}).size(),
                        outbox.inboxItemsForProject(project, {}).size(),
                        submitted.inboxItemsForProject(project, {}).size());
        }
    });
}

} // namespace

// Most steps follow one pattern: start the call on the main queue, then block here on a future
// that its completion fills. The wait must stay outside onMain, as a blocked main queue could not
// run the completion. It also keeps each promise alive while the callback holds a reference to it.
bool runMainRoad(testing_signon::Standin &signon, testing_portal::PortalStandin &portal) {
    auto ticket = signOn(signon);
    if (!ticket)
        return false;
    portal.acceptTickets({*ticket}); // as the portal checks tickets with the sign-on service

    // Started only after sign-on, which needed this thread's own run loop; from here on the onMain
    // calls have a thread to serve them.
    platform::Queue::startMainLoopThread();
    // Stops the loop on every way out, early failures included. Being declared before the data
    // controller, it is destroyed after it, so the loop is still running while the later locals
    // are torn down.
    struct StopMainLoop {
        ~StopMainLoop() { platform::Queue::stopMainLoopThread(); }
    } stopMainLoop;
    auto data = PLRData::make();

    std::promise<bool> loggedIn;
    data->loginManager()->loginWithUsername(portal.participant().userName, *ticket,
                                            [&](bool ok, PLRLoginProblems) { loggedIn.set_value(ok); });
    if (!loggedIn.get_future().get())
        return fail("portal login", std::nullopt);
    std::printf("%-14s participant %s\n", "portal login", portal.participant().userName.c_str());

    std::promise<void> refreshed;
    // Observing starts before the refresh, so a quick notification cannot be missed. The
    // notification may come again, and setting a promise twice throws, hence the once flag; it
    // sits behind a shared pointer because a once_flag can be neither copied nor moved.
    auto token = data->notificationCenter().addObserver(PLRLocalDataDidChangeNotification, nullptr,
                                                        [&, once = std::make_shared<std::once_flag>()](const auto &) {
                                                            std::call_once(*once, [&] { refreshed.set_value(); });
                                                        });
    data->refreshProjects();
    refreshed.get_future().wait();

    // The project list asks for each project's details (its forms, builds and mailboxes).
    std::vector<std::shared_ptr<PLRProject>> projects;
    onMain([&] { projects = data->projects().value_or(std::vector<std::shared_ptr<PLRProject>>{}); });
    for (const auto &p : projects) {
        // A fresh promise for each project, as one can be fulfilled only once. The projects are
        // therefore refreshed one after another, and the first error ends the road.
        std::promise<std::optional<platform::Error>> details;
        onMain([&] { data->refreshProjectDetailsForProject(p, [&](const auto &, const auto &e) { details.set_value(e); }); });
        if (auto e = details.get_future().get())
            return fail("details", e);
    }
    printProjects(*data);

    std::shared_ptr<PLRProject> project;
    // Takes the first project in list order with an active form of type 0; the test for an empty
    // pointer keeps later matches from replacing it.
    onMain([&] {
        for (const auto &p : projects)
            if (!project && p->activeBugFormWithType(0))
                project = p;
    });
    if (!project)
        return fail("bug form", std::nullopt);

    std::shared_ptr<PLRBugForm> form;
    onMain([&] { form = project->activeBugFormWithType(0); });
    std::promise<std::optional<platform::Error>> formDone;
    onMain([&] { data->refreshBugForm(form, [&](const auto &, const auto &e) { formDone.set_value(e); }); });
    if (auto e = formDone.get_future().get())
        return fail("bug form", e);
    onMain([&] { std::printf("%-14s %s\n", "bug form", form->name().value_or("?").c_str()); });

    // Only the response is passed on, so a null one stands for failure and the callback's error is
    // not printed.
    std::promise<std::shared_ptr<PLRFormResponse>> started;
    onMain([&] { data->newFormResponseForBugForm(form, [&](const auto &r, const auto &) { started.set_value(r); }); });
    auto response = started.get_future().get();
    if (!response)
        return fail("new report", std::nullopt);
    // The identifier is copied out as a plain number so this thread can use it later without
    // touching the record; it stays 0 when the record has none.
    int64_t responseID = 0;
    onMain([&] {
        responseID = response->ID().value_or(0);
        if (auto title = response->titleAnswer())
            title->setAnswerValue(platform::Value("The demo's report"));
    });
    std::printf("%-14s response %lld started\n", "new report", static_cast<long long>(responseID));

    std::promise<std::optional<platform::Error>> saved;
    onMain([&] { data->saveFormResponse(response, [&](const auto &e) { saved.set_value(e); }); });
    if (auto e = saved.get_future().get())
        return fail("answers", e);
    auto state = portal.response(responseID);
    std::printf("%-14s the portal holds %zu answers for response %lld\n", "answers",
                state ? state->answers.size() : size_t{0}, static_cast<long long>(responseID));

    // Attachments: a log as a diagnostic extension would leave it, and a screenshot.
    auto collector = PLRAttachmentCollector::initWithRequirements({});
    if (!collector->submissionDir())
        return fail("attachments", std::nullopt);
    std::string folder = *collector->submissionDir()->filePath();
    std::string log;
    for (int line = 0; line < 2000; ++line)
        log += platform::format("2026-12-27 10:%02d:%02d wifi: link quality %d\n", static_cast<int64_t>(line / 60 % 60),
                                static_cast<int64_t>(line % 60), static_cast<int64_t>(line % 97));
    (void)platform::files::writeAtomically(folder + "/wifi.log", log);
    onMain([&] { collector->addImage(platform::Data{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}); });
    // Looks again until an image row has a file URL, so the folder is listed and submitted only
    // once the screenshot has its file. Each look runs on the main queue, and the yield between
    // looks lets other threads proceed.
    while (true) {
        bool gathered = false;
        onMain([&] {
            for (const auto &row : collector->attachments())
                gathered = gathered || (row->attachmentType == PLRAttachmentType::Image && row->fileURL);
        });
        if (gathered)
            break;
        std::this_thread::yield();
    }
    auto listed = platform::files::listFolder(folder);
    std::printf("%-14s %zu files in %s\n", "attachments", listed.ok() ? listed->size() : size_t{0}, folder.c_str());

    // This completion reports only how the submission began; the loop below waits for the upload
    // itself.
    std::promise<std::optional<platform::Error>> submitted;
    onMain([&] { data->beginSubmissionForFormResponse(response, collector, [&](const auto &e) { submitted.set_value(e); }); });
    if (auto e = submitted.get_future().get())
        return fail("submission", e);
    // The upload runs in the background session; the response is done once it is marked complete.
    for (;;) {
        bool done = false;
        // Both must hold: the stage is back to none and the response no longer refers to an upload
        // task.
        onMain([&] { done = response->localSubmissionStage() == PLRSubmissionStageNone && !response->object("uploadTask"); });
        if (done)
            break;
        std::this_thread::yield();
    }
    auto uploads = portal.uploads();
    // Also guards the call to back() below, which is undefined on an empty list.
    if (uploads.empty())
        return fail("upload", std::nullopt);
    const auto &upload = uploads.back();
    std::printf("%-14s %llu bytes, sha256 %s, %zu entries, feedback_id %lld\n", "upload",
                static_cast<unsigned long long>(upload.bodyLength), upload.sha256.c_str(), upload.entries.size(),
                static_cast<long long>(upload.feedbackID.value_or(0)));
    // Fetched again because the earlier copy dates from before the submission. The two flags are
    // only printed and do not affect the result.
    state = portal.response(responseID);
    std::printf("%-14s response %lld complete=%s used_filer=%s\n", "completed", static_cast<long long>(responseID),
                state && state->isComplete ? "yes" : "no", state && state->usedFiler ? "yes" : "no");
    // The same table as after the refresh, so the mailbox counts before and after the submission
    // can be compared.
    printProjects(*data);
    return true;
}
