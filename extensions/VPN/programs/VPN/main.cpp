// VPN: the network-extension logging extension program.
#include <VPN/SDQVPNExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQVPNExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
