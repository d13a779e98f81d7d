// The bug-form editor against the portal stand-in: a recording application shell as the
// application's delegate, fake diagnostic extensions, a storyboard with the editor's scenes, and a
// plain root screen that presents the bug-form stack.
#pragma once

#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "common/PLRApplicationShell.h"
#include "editor/PLRBugFormStack.h"
#include "editor/PLREditorScenes.h"

#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/form_response.h>

#include <PlumoraUIEditor/testing.h>

#include <Glancer/document_interaction.h>
#include <Glancer/preview.h>
#include <Sondex/fake_extensions.h>
#include <sound/testing.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>

#include <testing/log_capture.h>

#include <foundation/user_defaults.h>

namespace plr_editor_test {

// Builds the surroundings an editor test needs and the helpers that drive the editor. SetUp
// installs the shell, the fake launcher and the storyboard, signInWithDetails mirrors the portal's
// project, and open presents a stack and stores it with its editor in the fields the other helpers
// read. Changes to the portal's fixtures therefore belong before the sign-in, and answering
// questions or choosing alert actions needs an open editor. The shell ignores the feedback and
// alert calls and counts root resets, by which tests tell a submission that was handed over from
// one that stopped.
class RecordingShell : public Panelry::ApplicationDelegate, public PLRApplicationShell {
public:
    void beginFeedbackWithBugForm(const std::shared_ptr<PLRBugForm> &) override {}
    void beginFeedbackWithFormResponse(const std::shared_ptr<PLRFormResponse> &) override {}
    void showSimpleAlertWithErrorTitle(const std::string &, const std::string &) override {}
    void resetRootViewControllers() override { ++resets; }
    int resets = 0;
};

class EditorFixture : public plr_ui_test::PLRUIFixture {
protected:
    // Shared by useFakeExtensionFor and scriptFake: the requirement must name the same extension
    // the script is stored under, or gathering would not meet the scripted items.
    static constexpr const char *kWiFi = "com.corvane.Sondex.WiFi";

    void SetUp() override {
        PLRUIFixture::SetUp();
        platform::UserDefaults::standard().setObject(PLRLogLevelKey, platform::Value(4));
        shell = std::make_shared<RecordingShell>();
        Panelry::Application::shared().setDelegate(shell);
        fakes = std::make_shared<SDQFakeLauncher>();
        SDQExtensionManager::sharedInstance().setLauncher(fakes);
        // Reached through a static call and so not tied to one fixture object; it is reset here
        // and again in TearDown to keep tests apart.
        Glancer::DocumentInteractionController::resetShownPreviews();
        storyboard = Panelry::Storyboard::make("Main");
        PLRRegisterEditorScenes(*storyboard);
        presenter = std::make_shared<Panelry::ViewController>();
        show(presenter);
    }
    void TearDown() override {
        // The fixture's own references go first, then the presenter dismisses without animation
        // and the pump lets that finish, all before the presenter and the storyboard are released.
        editor.reset();
        stack.reset();
        if (presenter && presenter->presentedViewController())
            presenter->dismissViewControllerAnimated(false);
        driver.pump();
        presenter.reset();
        storyboard.reset();
        // The manager is a shared instance, so a launcher left in place would carry over into the
        // next test.
        SDQExtensionManager::sharedInstance().setLauncher(nullptr);
        Glancer::DocumentInteractionController::resetShownPreviews();
        Glancer::PreviewSupport::reset();
        PLRUIFixture::TearDown();
    }

    // Changes the stand-in's fixtures in place.
    void editFixtures(const std::function<void(testing_portal::FixtureSet &)> &edit) {
        // The edit works on a copy that is then handed back whole. Data already mirrored on the
        // device does not change with it, so an edit made after the sign-in needs another refresh
        // to be seen.
        auto fixtures = portal->fixtures();
        edit(fixtures);
        portal->setFixtures(fixtures);
    }
    // Points a requirement's on-device extension at the fake Wi-Fi extension.
    void useFakeExtensionFor(int64_t matcherID) {
        // Walks technology, predicates and matchers and skips a level that is absent. An ID that
        // matches nothing changes nothing and raises no failure here; the test would notice only
        // when its gather does not go as scripted.
        editFixtures([&](testing_portal::FixtureSet &fixtures) {
            auto *technology = fixtures.project(101)->find("technology");
            auto *predicates = technology ? technology->find("file_predicates") : nullptr;
            if (!predicates || !predicates->asArray())
                return;
            for (auto &predicate : *predicates->asArray())
                if (auto *matchers = predicate.find("file_predicate_file_matchers");
                    matchers && matchers->asArray())
                    for (auto &entry : *matchers->asArray())
                        if (auto *matcher = entry.find("file_matcher");
                            matcher && (*matcher)["id"].asInt64() == matcherID)
                            matcher->set("velomar_plr_plugin", platform::Value(kWiFi));
        });
    }
    void scriptFake(std::vector<SDQFakeItem> items) {
        SDQFakeScript script;
        script.items = std::move(items);
        fakes->script(kWiFi, script);
    }

    std::shared_ptr<PLRBugForm> bugForm(int64_t id) {
        // The cast gives null for a missing entity as well as for one of another kind;
        // signInWithDetails relies on that while it waits for form 201.
        return std::dynamic_pointer_cast<PLRBugForm>(data->fetchEntity("BugForm", id));
    }
    std::shared_ptr<PLRFormResponse> response(int64_t id) {
        return std::dynamic_pointer_cast<PLRFormResponse>(data->fetchEntity("FormResponse", id));
    }

    // Presents a new stack seeded with the form or the response and waits until it is editable
    // (or, with `expectLoaded` off, until the loading ended one way or another).
    void open(const std::shared_ptr<PLRBugForm> &form,
              const std::shared_ptr<PLRFormResponse> &draft = nullptr, double limit = PLRMaximumUploadSize,
              bool expectLoaded = true) {
        // Both fields are overwritten, so after a second open in one test the helpers work on the
        // new editor.
        stack = PLRMakeBugFormStack(storyboard, limit);
        editor = PLRBugFormEditorOfStack(stack);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(editor);
        // The form wins when both are given. With a null form the draft is the seed, so one of the
        // two has to be there.
        if (form)
            editor->setSeedBugForm(form);
        else
            editor->setSeedFormResponse(draft);
        presenter->presentViewController(stack, true);
        // With the flag off this returns right after presenting, and the test itself waits for
        // what it expects, such as the alert of a failed load.
        if (expectLoaded) {
            ASSERT_TRUE(waitUntil([&] { return editor->attachmentCollector() && !editor->loadingView(); }));
        }
    }
    // Signs in and mirrors project 101 with its forms, responses and catalogue.
    void signInWithDetails() {
        signInAndRefresh();
        bool done = false;
        data->refreshProjectDetailsForProject(project(101), [&](const auto &, const auto &) {
            // The flag is a local captured by reference and is set on the main queue; the wait
            // below keeps this frame alive meanwhile.
            platform::Queue::main()->async([&] { done = true; });
        });
        // The completion ignores its arguments, so finding form 201 is what shows that the refresh
        // brought the data.
        ASSERT_TRUE(waitUntil([&] { return done && bugForm(201) != nullptr; }));
    }
    void openNewReport() {
        signInWithDetails();
        open(bugForm(201));
    }

    // A new report whose always-required system logs were gathered by the fake extension.
    void openWithGatheredLogs(const std::string &name = "sysdiagnose_1.tar.gz") {
        // The extension and its script must be in place before the report opens, because the
        // sign-in mirrors the matcher and the gather below uses the script.
        useFakeExtensionFor(903);
        SDQFakeItem logs;
        logs.name = name;
        logs.size = 4000;
        scriptFake({logs});
        openNewReport();
        auto row = editor->attachmentCollector()->attachments().front();
        ASSERT_EQ(row->attachmentType, PLRAttachmentType::OnDevice);
        // Section 2 is the file zone of form 201 and row 0 its first attachment, the same row as
        // the one held above.
        editor->gatherAttachmentsForIndexPath(Panelry::IndexPath{2, 0});
        ASSERT_TRUE(waitUntil([&] { return row->gatherState == PLRGatherState::Gathered; }));
    }
    std::shared_ptr<Panelry::TableView> table() { return editor->tableView(); }
    std::shared_ptr<Panelry::AlertController> alert() {
        // Null both when nothing is presented and when the presented screen is not an alert.
        return std::dynamic_pointer_cast<Panelry::AlertController>(stack->presentedViewController());
    }
    // Waits for an alert on the editor and chooses one of its actions.
    void choose(const std::string &action) {
        // An alert still on its way in does not count yet; its presentation has to end before an
        // action is chosen.
        ASSERT_TRUE(waitUntil([&] { return alert() && !alert()->isBeingPresented(); }));
        // Kept in a local because the choice may take the alert off the screen.
        auto shown = alert();
        ASSERT_TRUE(shown->chooseAction(action)) << action;
        driver.pump();
    }
    std::shared_ptr<PLRQuestion> question(int64_t id) { return editor->bugForm()->questionForQuestionID(id); }
    std::shared_ptr<PLRAnswer> answer(int64_t questionID) {
        return editor->formResponse()->answerForQuestionID(platform::Value(questionID));
    }
    // Answers a question as a child screen would, and tells the editor.
    void setAnswer(int64_t questionID, platform::Value::Array values) {
        auto a = answer(questionID);
        ASSERT_TRUE(a) << questionID;
        a->setValues(platform::Value(std::move(values)));
        editor->answerDidChangeForQuestion(question(questionID));
    }
    // 403 gets "camera" and not "wifi", so the conditional question 406 stays hidden and needs no
    // answer.
    void answerRequired() {
        setAnswer(401, {"Title"});
        setAnswer(402, {"Something broke"});
        setAnswer(403, {"camera"});
    }
    // Reads the editor's cached questions and not the table, because the file zone's rows are
    // attachments and do not correspond to its questions.
    std::vector<int64_t> visibleIDs(int section) {
        std::vector<int64_t> ids;
        auto group = editor->questionGroupForSection(section);
        for (const auto &q : editor->cachedVisibleQuestions().at(group->ID().value_or(0)))
            ids.push_back(q->ID().value_or(0));
        return ids;
    }
    // The child screen on show: in the secondary pane, or pushed on the editor's stack when the
    // split view is collapsed.
    Panelry::ViewControllerRef childScreen() {
        // More than one child means the split view is expanded, and the last child is the
        // secondary pane. If that is no navigation stack, the editor's own stack decides; null
        // means the editor itself is on top.
        if (stack->viewControllers().size() > 1)
            if (auto nav =
                    std::dynamic_pointer_cast<Panelry::NavigationController>(stack->viewControllers().back()))
                return nav->topViewController();
        auto top = editor->navigationController()->topViewController();
        return top == editor ? nullptr : top;
    }
    // Judged from the presenter alone, so a test that replaces the presenter must do so before
    // open.
    bool editorClosed() { return presenter->presentedViewController() == nullptr; }

    testing_support::LogCapture log;
    std::shared_ptr<RecordingShell> shell;
    std::shared_ptr<SDQFakeLauncher> fakes;
    std::shared_ptr<Panelry::Storyboard> storyboard;
    Panelry::ViewControllerRef presenter;
    std::shared_ptr<Panelry::SplitViewController> stack;
    std::shared_ptr<PLRBugFormTableViewController> editor;
};

} // namespace plr_editor_test
