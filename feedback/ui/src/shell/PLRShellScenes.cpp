/*
 * Passes the shell's scene registration on to PLRRegisterRootScenes, adding nothing itself.
 */
#include "shell/PLRShellScenes.h"

#include "root/PLRRootScenes.h"

void PLRRegisterShellScenes(Panelry::Storyboard &storyboard) { PLRRegisterRootScenes(storyboard); }
