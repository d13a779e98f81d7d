// Puts the library's three dialogs (custom, standard page, alert style) into the flow's makers.
#pragma once

// Installs the makers of the kinds that have none yet (a test may have put its own in place); the
// flow controller's class initialisation calls it.
void ZTMInstallSignInDialogMakers();
