// WiFi: the Wi-Fi extension program.
#include <WiFi/SDQWiFiExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQWiFiExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
