/*
 * Builds a new storyboard on each call by passing one object through every area's registration
 * function in turn, then sets the scene it opens with.
 */
#include "storyboard/PLRMainStoryboard.h"

#include "editor/PLREditorScenes.h"
#include "lists/PLRListScenes.h"
#include "login/PLRLoginScenes.h"
#include "root/PLRRootScenes.h"
#include "settings/PLRSettingsScenes.h"
#include "shell/PLRShellScenes.h"
#include "summary/PLRSummaryScenes.h"

std::shared_ptr<Panelry::Storyboard> PLRMakeMainStoryboard() {
    auto storyboard = Panelry::Storyboard::make("Main");
    PLRRegisterShellScenes(*storyboard);
    PLRRegisterLoginScenes(*storyboard);
    PLRRegisterSettingsScenes(*storyboard);
    PLRRegisterListScenes(*storyboard);
    PLRRegisterEditorScenes(*storyboard);
    PLRRegisterSummaryScenes(*storyboard);
    // Names the root split view's scene, which the shell's registration above has added.
    storyboard->setInitialScene(PLRRootSplitViewScene);
    return storyboard;
}
