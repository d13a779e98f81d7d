/*
 * Supplies the registration call, which leaves the given storyboard unchanged.
 */
#include "summary/PLRSummaryScenes.h"

void PLRRegisterSummaryScenes(Panelry::Storyboard &storyboard) {
    (void)storyboard;
}
