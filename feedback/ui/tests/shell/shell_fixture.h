// The shell's screens against the portal stand-in: a storyboard with the shell's own scenes plus
// recording stand-ins for the scenes other areas own (login flow, project list, editor stack), the
// root split view in the key window, and an AppDelegate launched on it.
#pragma once

#include <PlumoraUI/testing/PLRRecordingStandIns.h>
#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "common/PLRBugFormSeeding.h"
#include "common/PLRPendingStartupUI.h"
#include "root/PLRRootScenes.h"
#include "root/PLRRootSplitViewController.h"
#include "shell/AppDelegate.h"
#include "shell/PLRShellScenes.h"

#include <PlumoraData/network_activity.h>

#include <Panelry/event_log.h>

#include <foundation/user_defaults.h>

namespace plr_shell_test {

// The login flow as the root sees it: it records the start-up screens it was handed.
class RecordingLoginFlow : public Panelry::ViewController, public PLRPendingStartupUIReceiver {
public:
    std::string className() const override { return "PLRLoginFlowViewController"; }
    void setPendingUI(uint64_t flags) override { pendingUI = flags; }
    uint64_t pendingUI = 0;
};

using plr_ui_test::RecordingEditor;

class NamedController : public Panelry::ViewController {
public:
    explicit NamedController(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }

private:
    std::string name_;
};

// Registers the stand-ins for other areas' scenes; `editors` collects every editor made.
inline void registerStandInScenes(Panelry::Storyboard &storyboard,
                                  std::vector<std::weak_ptr<RecordingEditor>> &editors) {
    storyboard.registerScene(PLRLoginFlowScene, [] { return std::make_shared<RecordingLoginFlow>(); });
    storyboard.registerScene(PLRProjectListScene, [] {
        return Panelry::NavigationController::make(
            std::make_shared<NamedController>("PLRProjectListViewController"));
    });
    storyboard.registerScene(AppDelegate::kBugFormStackScene, [&editors] {
        // As the editor's scene is built: a container whose first child is the editor's stack.
        auto editor = std::make_shared<RecordingEditor>();
        editors.push_back(editor);
        auto container = std::make_shared<NamedController>("PLRBugFormContainer");
        container->addChildViewController(Panelry::NavigationController::make(editor));
        return container;
    });
}

class ShellFixture : public plr_ui_test::PLRUIFixture {
protected:
    void SetUp() override {
        PLRUIFixture::SetUp();
        Panelry::events::clear();
        platform::UserDefaults::standard().setInteger(PLRLogLevelKey, 1);
        storyboard = Panelry::Storyboard::make("Main");
        PLRRegisterShellScenes(*storyboard);
        registerStandInScenes(*storyboard, editors);
        root = std::static_pointer_cast<PLRRootSplitViewController>(
            storyboard->instantiateViewControllerWithIdentifier(PLRRootSplitViewScene));
        show(root);
    }
    void TearDown() override {
        // Work still running holds the data controller (and its background session, which the
        // next test's controller must be able to make again): wait until only the fixture and the
        // shared instance hold it.
        if (data) {
            EXPECT_TRUE(waitUntil([&] { return !data->isRefreshingProjects() && data.use_count() <= 2; }));
        }
        driver.pump();
        EXPECT_TRUE(Panelry::events::entriesOf("presentation refused").empty());
        if (HasFailure())
            std::cerr << driver.dump() << "\n";
        PLRNetworkActivityIndicator::setDelegate(nullptr);
        appDelegate.reset();
        root.reset();
        PLRUIFixture::TearDown();
    }

    // Mirrors a project's forms and responses into the store.
    void refreshDetails(int64_t projectID) {
        bool done = false;
        data->refreshProjectDetailsForProject(
            project(projectID),
            [&](const std::shared_ptr<PLRProject> &, const std::optional<platform::Error> &) {
                platform::Queue::main()->async([&] { done = true; });
            });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    void agreeToLegal() { platform::UserDefaults::standard().setInteger(PLRAgreedLegalVersionKey, 5); }

    // Launches an AppDelegate on the root; the start-up login then runs against the stand-in.
    void launch(Panelry::ApplicationState state = Panelry::ApplicationState::Active) {
        appDelegate = std::make_shared<AppDelegate>();
        appDelegate->setWindow(window);
        Panelry::Application::shared().launch(appDelegate, {}, state);
    }

    // What the root presents, when it is of type T.
    template <typename T> std::shared_ptr<T> presented() const {
        return std::dynamic_pointer_cast<T>(root->presentedViewController());
    }
    bool presentsSegueScreen(const char *segue) const {
        return root->presentedViewController() && !root->presentedViewController()->isBeingPresented() &&
               root->presentedSegueName() == std::optional<std::string>(segue);
    }
    bool settled() const {
        const auto &p = root->presentedViewController();
        return Panelry::Transitions::inFlight() == 0 &&
               (!p || (!p->isBeingPresented() && !p->isBeingDismissed()));
    }
    std::vector<std::string> segues() const { return Panelry::events::entriesOf("segue"); }

    std::shared_ptr<Panelry::Storyboard> storyboard;
    std::shared_ptr<PLRRootSplitViewController> root;
    std::shared_ptr<AppDelegate> appDelegate;
    std::vector<std::weak_ptr<RecordingEditor>> editors;
};

} // namespace plr_shell_test
