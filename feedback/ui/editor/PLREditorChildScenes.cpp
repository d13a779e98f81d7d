/*
 * Leaves the storyboard it is given unchanged, registering no scenes.
 */
#include "editor/PLREditorChildScenes.h"

void PLRRegisterEditorChildScenes(Panelry::Storyboard &storyboard) {
    (void)storyboard;
}
