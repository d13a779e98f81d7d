// What the tests of the editor's child screens share: questions and answers made in the main
// context, a delegate that records what the child screens tell it, and the child scenes shown in a
// navigation stack as the editor's segue shows them.
#pragma once

#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "editor/PLRBugFormChildViewControllerDelegate.h"
#include "editor/PLREditorChildScenes.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>

#include <Panelry/containers.h>

#include <foundation/json.h>

#include <memory>
#include <string>
#include <vector>

namespace plr_editor_child_test {

class RecordingChildDelegate : public PLRBugFormChildViewControllerDelegate {
public:
    void answerDidChangeForQuestion(const std::shared_ptr<PLRQuestion> &question) override {
        changed.push_back(question);
    }
    void attachedFilesDidChange() override { ++filesChanged; }
    std::vector<std::shared_ptr<PLRQuestion>> changed;
    int filesChanged = 0;
};

class PLREditorChildFixture : public plr_ui_test::PLRUIFixture {
protected:
    void SetUp() override {
        PLRUIFixture::SetUp();
        storyboard = Panelry::Storyboard::make("Main");
        PLRRegisterEditorChildScenes(*storyboard);
    }
    void TearDown() override {
        stack.reset();
        storyboard.reset();
        PLRUIFixture::TearDown();
    }

    static platform::Value json(std::string_view text) {
        auto value = platform::json::read(text);
        EXPECT_TRUE(value.ok()) << text;
        return value.ok() ? *value : platform::Value();
    }
    std::shared_ptr<PLRQuestion> question(std::string_view questionJSON) {
        auto q = PLRManagedFeedbackObject::importObject<PLRQuestion>(json(questionJSON),
                                                                     *data->mainQueueContext());
        EXPECT_TRUE(q.ok());
        return q.ok() ? *q : nullptr;
    }
    std::shared_ptr<PLRAnswer> answer(std::string_view answerJSON) {
        auto a =
            PLRManagedFeedbackObject::importObject<PLRAnswer>(json(answerJSON), *data->mainQueueContext());
        EXPECT_TRUE(a.ok());
        return a.ok() ? *a : nullptr;
    }

    // The scene's navigation stack, its root given answer, question and delegate (in the editor's
    // order), shown in the window. Answers the root.
    template <typename Child>
    std::shared_ptr<Child> showChild(const char *scene, std::shared_ptr<PLRAnswer> a,
                                     std::shared_ptr<PLRQuestion> q) {
        stack = std::dynamic_pointer_cast<Panelry::NavigationController>(
            storyboard->instantiateViewControllerWithIdentifier(scene));
        auto child = std::dynamic_pointer_cast<Child>(stack->topViewController());
        child->setAnswer(std::move(a));
        child->setQuestion(std::move(q));
        child->setDelegate(delegate);
        show(stack);
        return child;
    }

    std::shared_ptr<Panelry::Storyboard> storyboard;
    std::shared_ptr<Panelry::NavigationController> stack;
    std::shared_ptr<RecordingChildDelegate> delegate = std::make_shared<RecordingChildDelegate>();
};

} // namespace plr_editor_child_test
