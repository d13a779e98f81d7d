#include "editor/PLREditorScenes.h"

void PLRRegisterEditorScenes(Panelry::Storyboard &storyboard) {
    (void)storyboard;
}
