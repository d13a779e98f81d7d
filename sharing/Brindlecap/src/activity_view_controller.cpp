/*
 * Puts the controller's own invitation text into the composer of a mail or message activity; other
 * activity types keep what the base class prepared.
 */
#include <Brindlecap/activity_view_controller.h>

namespace Brindlecap {

void _UIBrindlecapActivityViewController::prepareActivity(Panelry::Activity &activity) {
    ActivityViewController::prepareActivity(activity);
    const auto nonEmpty = [](const std::optional<std::string> &text) { return text && !text->empty(); };
    // Comes after the base class's work, so these values win; without a mail body the subject is
    // left alone too.
    if (activity.activityType() == Panelry::kActivityTypeMail && nonEmpty(mailBody_)) {
        activity.setSubject(mailSubject_.value_or(""));
        activity.composer().body = *mailBody_;
        activity.composer().bodyIsHTML = true;
    } else if (activity.activityType() == Panelry::kActivityTypeMessage && nonEmpty(messageBody_)) {
        activity.composer().body = *messageBody_;
    }
}

} // namespace Brindlecap
