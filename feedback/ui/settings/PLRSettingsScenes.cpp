/*
 * Registers nothing: the storyboard passed in comes back unchanged.
 */
#include "settings/PLRSettingsScenes.h"

void PLRRegisterSettingsScenes(Panelry::Storyboard &storyboard) {
    (void)storyboard;
}
