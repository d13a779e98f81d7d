// The notice for a signed-in person who takes part in no programme: a link to the programme's web
// portal and a sign-out button.
#pragma once

#include "root/PLRSimpleTextNoticeController.h"

#include <any>

class PLRVNonParticipantViewController : public PLRSimpleTextNoticeController {
public:
    std::string className() const override { return "PLRVNonParticipantViewController"; }

    std::shared_ptr<Panelry::Button> signOutButton() const { return signOutButton_.lock(); }
    void setSignOutButton(const std::shared_ptr<Panelry::Button> &button) { signOutButton_ = button; }

    // Opens the programme portal of the current environment with the system's URL opener.
    void didTapSprantleWebsite(std::any sender);
    // Signs out (the root then presents the login flow) and dismisses the notice.
    void didTapSignOut(std::any sender);

private:
    std::weak_ptr<Panelry::Button> signOutButton_;
};
