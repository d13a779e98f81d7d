// The privacy notice as the bug-form editor reaches it: the scene the login area registers and the
// editor's modal segue to it. No operation performs the segue (the editor asks its own confirmation
// before submitting); the notice's answers unwind to the editor's "didAcceptPrivacyNotice" and
// "didDeclinePrivacyNotice" actions.
#pragma once

#include <Panelry/view_controller.h>

#include <memory>

inline constexpr const char *PLRPrivacyNoticeSceneIdentifier = "PLRSubmissionAgreement";
inline constexpr const char *PLRBugFormLegalSubmissionPresentation = "PLRBugFormLegalSubmissionPresentation";

// Declares the segue on the editor's controller; the storyboard is held weakly (it owns the
// editor's factory).
inline void PLRAddPrivacyNoticeSegue(Panelry::ViewController &editor,
                                     const std::shared_ptr<Panelry::Storyboard> &storyboard) {
    std::weak_ptr<Panelry::Storyboard> weakStoryboard = storyboard;
    editor.addSegue(PLRBugFormLegalSubmissionPresentation, Panelry::SegueKind::Modal, [weakStoryboard] {
        auto scenes = weakStoryboard.lock();
        return scenes ? scenes->instantiateViewControllerWithIdentifier(PLRPrivacyNoticeSceneIdentifier)
                      : nullptr;
    });
}
