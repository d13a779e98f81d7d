#include "root/PLRSimpleTextNoticeController.h"

void PLRSimpleTextNoticeController::viewDidLayoutSubviews() {
    Panelry::ViewController::viewDidLayoutSubviews();
    for (const auto &label : {titleLabel(), subtitleLabel()})
        if (label)
            label->setPreferredMaxLayoutWidth(label->frame().width());
    // A wrap width changes the labels' heights, so the layout runs once more with them.
    view()->layoutIfNeeded();
}
