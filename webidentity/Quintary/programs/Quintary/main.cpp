// Quintary: the proxied web sign-in extension, served by the extension host's view-service routine;
// its screen is driven over PANELRY_DRIVER_SOCKET when the environment names one.
#include <Quintary/service_controller.h>

#include <Modulor/view_service_main.h>
#include <Panelry/remote_driver.h>

using Quintary::KRNGoogleWebAuthServiceController;

MODULOR_VIEW_SERVICE_CLASS(KRNGoogleWebAuthServiceController);

int main(int argc, char **argv) {
    auto driver = Panelry::serveDriverFromEnvironment();
    return ModulorViewServiceMain(argc, argv);
}
