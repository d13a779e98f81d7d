/*
 * Builds the editor and wires everything that drives it before the split view is handed out. Bar
 * buttons and privacy unwinds call back into the editor, while the two segues build their scenes
 * from the storyboard on demand. These closures hold weak pointers, so none of them keeps the
 * editor or storyboard alive. A second function walks the finished stack back down to its editor.
 */
#include "editor/PLRBugFormStack.h"

#include "editor/PLREditorChildScenes.h"

#include <PlumoraData/app_bundle.h>

namespace {

Panelry::ViewController::SceneFactory sceneOf(const std::shared_ptr<Panelry::Storyboard> &storyboard,
                                              const char *identifier) {
    // The storyboard owns the factories that capture it: weakly.
    std::weak_ptr<Panelry::Storyboard> weak = storyboard;
    // The identifier is captured as a bare pointer, so it must outlive the factory; the scene name
    // constants passed here do. Once the storyboard is gone, the factory returns null.
    return [weak, identifier]() -> Panelry::ViewControllerRef {
        auto board = weak.lock();
        return board ? board->instantiateViewControllerWithIdentifier(identifier) : nullptr;
    };
}

} // namespace

std::shared_ptr<Panelry::SplitViewController>
PLRMakeBugFormStack(const std::shared_ptr<Panelry::Storyboard> &storyboard, double maximumUploadSize) {
    auto editor = std::make_shared<PLRBugFormTableViewController>(maximumUploadSize);
    editor->setStoryboard(storyboard);
    // The editor holds the bar items and segues, so a strong capture in their handlers would form
    // a cycle and keep it alive for good.
    std::weak_ptr<PLRBugFormTableViewController> weak = editor;
    auto cancel =
        Panelry::BarButtonItem::withSystemItem(Panelry::SystemItem::Cancel, [weak](Panelry::BarButtonItem &) {
            if (auto e = weak.lock())
                e->dismiss();
        });
    auto submit = Panelry::BarButtonItem::withTitle(
        PLRLocalizedString("SUBMIT_BUTTON"), Panelry::BarItemStyle::Done, [weak](Panelry::BarButtonItem &) {
            if (auto e = weak.lock())
                e->beginPresubmissionCheck();
        });
    editor->navigationItem().setLeftBarButtonItem(cancel);
    editor->navigationItem().setRightBarButtonItem(submit);
    editor->setSubmitButton(submit);
    editor->addSegue(PLRBugFormTableViewController::kTextSegue, Panelry::SegueKind::ShowDetail,
                     sceneOf(storyboard, PLRBugFormTextStackScene));
    editor->addSegue(PLRBugFormTableViewController::kDetailSegue, Panelry::SegueKind::ShowDetail,
                     sceneOf(storyboard, PLRBugFormDetailStackScene));
    PLRRegisterEditorCells(*editor->tableView());

    auto split = Panelry::SplitViewController::make();
    split->setStoryboard(storyboard);
    auto delegate = std::make_shared<PLRBugFormSplitViewDelegate>();
    split->setDelegate(delegate);
    editor->setSplitViewDelegate(delegate);
    split->setViewControllers({Panelry::NavigationController::make(editor)});
    // The notice is presented over the whole stack, so its unwinds reach the stack's root first.
    for (Panelry::ViewController *target : {static_cast<Panelry::ViewController *>(editor.get()),
                                            static_cast<Panelry::ViewController *>(split.get())}) {
        target->addUnwindAction("didAcceptPrivacyNotice", [weak](Panelry::StoryboardSegue &) {
            if (auto e = weak.lock())
                e->didAcceptPrivacyNotice();
        });
        target->addUnwindAction("didDeclinePrivacyNotice", [weak](Panelry::StoryboardSegue &) {
            if (auto e = weak.lock())
                e->didDeclinePrivacyNotice();
        });
    }
    // This must come after the editor is placed in the split view: awakeFromNib looks up its
    // enclosing split view to set the display mode, and would find none earlier.
    editor->awakeFromNib();
    return split;
}

std::shared_ptr<PLRBugFormTableViewController>
PLRBugFormEditorOfStack(const Panelry::ViewControllerRef &stack) {
    // A stack of another shape gives null at whichever cast fails. The editor is found only while
    // it is the top of its navigation stack.
    auto split = std::dynamic_pointer_cast<Panelry::SplitViewController>(stack);
    if (!split || split->viewControllers().empty())
        return nullptr;
    auto nav = std::dynamic_pointer_cast<Panelry::NavigationController>(split->viewControllers().front());
    return nav ? std::dynamic_pointer_cast<PLRBugFormTableViewController>(nav->topViewController()) : nullptr;
}
