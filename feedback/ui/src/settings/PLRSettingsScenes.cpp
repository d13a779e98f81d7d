#include "settings/PLRSettingsScenes.h"

#include "settings/PLRVPreferencesViewController.h"

#include <Panelry/containers.h>

void PLRRegisterSettingsScenes(Panelry::Storyboard &storyboard) {
    // The project list presents it through its segue "PLRSettingsPresentation", as a sheet.
    storyboard.registerScene(PLRSettingsSceneIdentifier, [] {
        auto stack = Panelry::NavigationController::make(std::make_shared<PLRVPreferencesViewController>());
        stack->setModalPresentationStyle(Panelry::ModalPresentationStyle::FormSheet);
        return Panelry::ViewControllerRef(stack);
    });
}
