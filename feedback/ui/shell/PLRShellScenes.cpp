/*
 * Takes the storyboard and returns without adding anything to it.
 */
#include "shell/PLRShellScenes.h"

void PLRRegisterShellScenes(Panelry::Storyboard &storyboard) {
    (void)storyboard;
}
