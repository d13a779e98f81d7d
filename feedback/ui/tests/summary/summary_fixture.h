// The summary tests' fixture: the portal stand-in's project 101 mirrored with its details, the
// recording application shell, and the "PLRSummary" scene shown for an item in a navigation
// controller once its refresh has ended.
#pragma once

#include <PlumoraUI/testing/PLRRecordingStandIns.h>
#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "summary/PLRQuestionGroupView.h"
#include "summary/PLRSummaryScenes.h"
#include "summary/PLRVStackView.h"
#include "summary/PLRVSummaryViewController.h"

#include <PlumoraData/announcement.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>

#include <Panelry/containers.h>

#include <string>
#include <vector>

namespace plr_summary_test {

class SummaryFixture : public plr_ui_test::PLRUIFixture {
protected:
    void SetUp() override {
        PLRUIFixture::SetUp();
        shell = std::make_shared<plr_ui_test::RecordingShell>();
        Panelry::Application::shared().setDelegate(shell);
        storyboard = Panelry::Storyboard::make("Main");
        PLRRegisterSummaryScenes(*storyboard);
    }
    void TearDown() override {
        pane.reset();
        Panelry::Application::shared().setDelegate(nullptr);
        shell.reset();
        PLRUIFixture::TearDown();
    }

    // Signs in and mirrors project 101 with its forms, responses and announcements.
    void loadProject() {
        signInAndRefresh();
        ASSERT_TRUE(project(101));
        loadProjectDetails(101);
    }
    // Fetches the response with its answers from the portal.
    void refreshResponse(int64_t id) {
        bool done = false;
        data->refreshFormResponse(response(id), [&](const auto &, const auto &) {
            platform::Queue::main()->async([&] { done = true; });
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    std::shared_ptr<PLRFormResponse> response(int64_t id) {
        return std::dynamic_pointer_cast<PLRFormResponse>(data->fetchEntity("FormResponse", id));
    }
    std::shared_ptr<PLRBugForm> form(int64_t id) {
        return std::dynamic_pointer_cast<PLRBugForm>(data->fetchEntity("BugForm", id));
    }
    std::shared_ptr<PLRAnnouncement> announcement(int64_t id) {
        return std::dynamic_pointer_cast<PLRAnnouncement>(data->fetchEntity("Announcement", id));
    }
    // Changes the stand-in's fixtures (before loadProject).
    template <typename Change> void changeFixtures(Change change) {
        auto fixtures = portal->fixtures();
        change(fixtures);
        portal->setFixtures(std::move(fixtures));
    }

    // The pane from the storyboard showing `item`, after its refresh ended (loading view hidden).
    std::shared_ptr<PLRVSummaryViewController> showPane(PLRMailboxItem item) {
        pane = std::dynamic_pointer_cast<PLRVSummaryViewController>(
            storyboard->instantiateViewControllerWithIdentifier(PLRSummarySceneIdentifier));
        EXPECT_TRUE(pane);
        pane->setDetailItem(std::move(item));
        show(Panelry::NavigationController::make(pane));
        EXPECT_TRUE(waitUntil([&] { return pane->loadingView() && pane->loadingView()->isHidden(); }));
        return pane;
    }
    // The stack's group views, top to bottom.
    std::vector<std::shared_ptr<PLRQuestionGroupView>> groups() const {
        std::vector<std::shared_ptr<PLRQuestionGroupView>> out;
        if (auto stack = pane ? pane->stackView() : nullptr)
            for (const auto &view : stack->managedViews())
                if (auto group = std::dynamic_pointer_cast<PLRQuestionGroupView>(view))
                    out.push_back(group);
        return out;
    }

    std::shared_ptr<plr_ui_test::RecordingShell> shell;
    std::shared_ptr<Panelry::Storyboard> storyboard;
    std::shared_ptr<PLRVSummaryViewController> pane;
};

} // namespace plr_summary_test
