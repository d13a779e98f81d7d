/*
 * Hands the storyboard to the child-scene registration, adding nothing itself.
 */
#include "editor/PLREditorScenes.h"

#include "editor/PLREditorChildScenes.h"

void PLRRegisterEditorScenes(Panelry::Storyboard &storyboard) {
    PLRRegisterEditorChildScenes(storyboard);
}
