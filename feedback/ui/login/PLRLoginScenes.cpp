/*
 * Takes the main storyboard and leaves its contents as they were.
 */
#include "login/PLRLoginScenes.h"

void PLRRegisterLoginScenes(Panelry::Storyboard &storyboard) {
    (void)storyboard;
}
