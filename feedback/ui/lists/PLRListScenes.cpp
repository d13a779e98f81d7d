/*
 * Accepts the main storyboard and returns without adding scenes to it.
 */
#include "lists/PLRListScenes.h"

void PLRRegisterListScenes(Panelry::Storyboard &storyboard) {
    (void)storyboard;
}
