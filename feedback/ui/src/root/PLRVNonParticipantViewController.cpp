/*
 * Both actions go through shared objects: the portal opens only if the constants give an address,
 * and signing out logs out before dismissing the notice.
 */
#include "root/PLRVNonParticipantViewController.h"

#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>

#include <Panelry/application.h>

void PLRVNonParticipantViewController::didTapSprantleWebsite(std::any) {
    if (auto url = PLRSharedConstants::seedPortalURL())
        Panelry::Application::shared().openURL(url->absoluteString());
}

void PLRVNonParticipantViewController::didTapSignOut(std::any) {
    PLRData::sharedInstance()->loginManager()->logOut();
    dismissViewControllerAnimated(true);
}
