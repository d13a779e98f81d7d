// Registers in the main storyboard the editor's child screens: the text answer editor, the choice
// picker, the file browser, with their cells.
#pragma once

#include <Panelry/view_controller.h>

void PLRRegisterEditorChildScenes(Panelry::Storyboard &storyboard);
