/*
 * Registers the child scenes, then the editor stack's scene, whose factory passes on the
 * storyboard.
 */
#include "editor/PLREditorScenes.h"

#include "editor/PLRBugFormStack.h"
#include "editor/PLREditorChildScenes.h"

void PLRRegisterEditorScenes(Panelry::Storyboard &storyboard) {
    PLRRegisterEditorChildScenes(storyboard);
    // The storyboard holds the factory, so a strong capture would keep it alive in a cycle.
    std::weak_ptr<Panelry::Storyboard> weak = storyboard.weak_from_this();
    storyboard.registerScene(PLRBugFormStackScene, [weak]() -> Panelry::ViewControllerRef {
        return PLRMakeBugFormStack(weak.lock());
    });
}
