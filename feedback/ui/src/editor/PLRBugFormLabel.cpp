/*
 * The first layout pass settles the width; a second runs when wrapping must follow it.
 */
#include "editor/PLRBugFormLabel.h"

void PLRBugFormLabel::layoutSubviews() {
    Panelry::Label::layoutSubviews();
    double width = bounds().width();
    if (width > 0 && width != preferredMaxLayoutWidth()) {
        setPreferredMaxLayoutWidth(width);
        Panelry::Label::layoutSubviews();
    }
}
