// Brindlecap: the share-invitation view service, served by the extension host's start-up routine.
// When the environment names a driver socket, the screen is also driven through it.
#include <Brindlecap/screen_driver.h>
#include <Brindlecap/view_service_controller.h>

#include <Modulor/view_service_main.h>

using Brindlecap::_UIBrindlecapViewServiceViewController;

MODULOR_VIEW_SERVICE_CLASS(_UIBrindlecapViewServiceViewController);

int main(int argc, char **argv) {
    auto driver = Brindlecap::serveScreenDriverFromEnvironment();
    return ModulorViewServiceMain(argc, argv);
}
