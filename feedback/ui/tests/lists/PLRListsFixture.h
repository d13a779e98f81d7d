// The list screens against the portal stand-in: the shared screen fixture plus a storyboard with
// the list scenes and recording stand-ins for the scenes other areas own ("PLRBugFormStack",
// "PLRSettings", "PLRSummary", "PLREmptyStack"), a recording application delegate, and builders of
// project variants for the stand-in's fixtures.
#pragma once

#include <PlumoraUI/testing/PLRRecordingStandIns.h>
#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "common/PLRVDetailViewController.h"
#include "lists/PLRInboxItemsViewController.h"
#include "lists/PLRListScenes.h"
#include "lists/PLRProjectListViewController.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>

#include <memory>
#include <vector>

namespace plr_lists_test {

using plr_ui_test::RecordingEditor;
using plr_ui_test::RecordingShell;

// It adds nothing but a name of its own, so a test can tell by dynamic_cast whether a tap filled
// the detail pane: this type comes from the "PLRSummary" scene, PLREmptyViewController from
// "PLREmptyStack".
class RecordingDetail : public PLRVDetailViewController {
public:
    std::string className() const override { return "RecordingDetail"; }
};

class ListsFixture : public plr_ui_test::PLRUIFixture {
protected:
    void SetUp() override {
        // The base goes first because data, portal and driver, which the helpers below rely on,
        // belong to it.
        PLRUIFixture::SetUp();
        shell = std::make_shared<RecordingShell>();
        Panelry::Application::shared().setDelegate(shell);
        storyboard = Panelry::Storyboard::make("Main");
        PLRRegisterListScenes(*storyboard);
        // The closure runs once for each stack instantiated and keeps its editor in editors, since
        // the editor sits two levels down in the returned controller. It captures this, so the
        // scene must not be made after the fixture is gone.
        storyboard->registerScene("PLRBugFormStack", [this] {
            auto editor = std::make_shared<RecordingEditor>();
            editors.push_back(editor);
            auto stack = std::make_shared<Panelry::ViewController>();
            stack->addChildViewController(Panelry::NavigationController::make(editor));
            return stack;
        });
        storyboard->registerScene("PLRSettings", [] { return std::make_shared<Panelry::ViewController>(); });
        storyboard->registerScene("PLRSummary", [] {
            return Panelry::NavigationController::make(std::make_shared<RecordingDetail>());
        });
        storyboard->registerScene("PLREmptyStack", [] {
            return Panelry::NavigationController::make(std::make_shared<PLREmptyViewController>());
        });
    }
    // The fixture lets go of its own screen objects before the base takes its parts down. A
    // derived fixture keeps the same order: its own references first, then this method.
    void TearDown() override {
        editors.clear();
        storyboard.reset();
        shell.reset();
        PLRUIFixture::TearDown();
    }

    // Gives null when the scene's root is not a T. "PLRBugFormStack", for one, returns a plain
    // container, so asking it for a RecordingEditor yields null; callers should assert on the
    // result.
    template <typename T> std::shared_ptr<T> instantiate(const std::string &identifier) {
        return std::dynamic_pointer_cast<T>(storyboard->instantiateViewControllerWithIdentifier(identifier));
    }
    // A split view whose primary pane is a navigation stack around `primary` and whose detail is the
    // empty stack.
    std::shared_ptr<Panelry::SplitViewController> splitAround(const Panelry::ViewControllerRef &primary) {
        // The order of the two controllers matters: index 0 is the primary pane and index 1 the
        // detail, which is where the inbox tests look for the shown item.
        auto split = Panelry::SplitViewController::make();
        split->setViewControllers({Panelry::NavigationController::make(primary),
                                   storyboard->instantiateViewControllerWithIdentifier("PLREmptyStack")});
        return split;
    }
    // Null means that local data has no such response, which the deletion tests poll for; it says
    // nothing about the portal's state.
    std::shared_ptr<PLRFormResponse> response(int64_t remoteID) {
        return std::dynamic_pointer_cast<PLRFormResponse>(data->fetchEntity("FormResponse", remoteID));
    }
    // Only the topmost controller counts, so an alert with something else above it reads as null.
    // The shared_from_this call needs a controller that a shared_ptr already owns.
    std::shared_ptr<Panelry::AlertController> shownAlert() const {
        auto *top = driver.topViewController();
        return top ? std::dynamic_pointer_cast<Panelry::AlertController>(top->shared_from_this()) : nullptr;
    }

    // The shipped project 101 made into another project: its builds renamed to `builds`, its first
    // `issueForms` issue forms (without questions or responses) and no announcements or surveys.
    static platform::Value projectVariant(int64_t id, const std::string &name, bool isPublic,
                                          const std::string &status, const std::vector<std::string> &builds,
                                          size_t issueForms) {
        auto fixtures = testing_portal::FixtureSet::standard();
        platform::Value details = *fixtures.project(101);
        details.set("id", platform::Value(id));
        details.set("project_name", platform::Value(name));
        details.set("is_public", platform::Value(int64_t(isPublic ? 1 : 0)));
        details.set("status", platform::Value(status));
        details.set("announcements", platform::Value::array());
        platform::Value seeded = platform::Value::array();
        for (size_t i = 0; i < builds.size(); ++i) {
            platform::Value build = platform::Value::dictionary();
            // Build ids derive from the project id so that variants served together don't clash:
            // project 104 with two builds gets 10400 and 10401. That holds for up to 100 builds,
            // as the 101st would get 10500, the first id of project 105.
            build.set("id", platform::Value(int64_t(id * 100 + static_cast<int64_t>(i))));
            build.set("build_number", platform::Value(builds[i]));
            seeded.append(build);
        }
        details.set("seeded_builds", seeded);
        platform::Value forms = platform::Value::array();
        // This refers to the array inside details, so the loop must finish with it before "forms"
        // is replaced below.
        const auto &shipped = *details.find("forms")->asArray();
        // At most three forms are taken whatever the caller asks: issueForms 5 still gives three,
        // and 0 gives an empty list.
        for (size_t i = 0; i < issueForms && i < 3; ++i) {
            platform::Value form = shipped[i];
            // Form ids follow the same idea with a factor of ten: project 104 gets 1040, 1041 and
            // 1042, and three forms at most can't run into project 105's 1050.
            form.set("id", platform::Value(int64_t(id * 10 + static_cast<int64_t>(i))));
            form.set("question_groups", platform::Value::array());
            form.set("form_responses", platform::Value::dictionary());
            forms.append(form);
        }
        details.set("forms", forms);
        return details;
    }
    // The stand-in's fixtures with only the given projects.
    void serveOnly(const std::vector<platform::Value> &projects) {
        // It starts from the standard set and not from the portal's current one, so fixture
        // changes a test made earlier are dropped. The shipped projects go out before the given
        // ones come in, which lets a variant reuse an id such as 101.
        auto fixtures = testing_portal::FixtureSet::standard();
        for (int64_t id : {101, 102, 103})
            fixtures.removeProject(id);
        for (const auto &details : projects)
            fixtures.putProject(details);
        portal->setFixtures(fixtures);
    }

    // Tests read its responses to see which reports the list handed to the application to reopen.
    std::shared_ptr<RecordingShell> shell;
    std::shared_ptr<Panelry::Storyboard> storyboard;
    // In the order the stacks were made, so the newest editor is at the back.
    std::vector<std::shared_ptr<RecordingEditor>> editors;
};

} // namespace plr_lists_test
