// Bluetooth: the Bluetooth logging extension program.
#include <Bluetooth/SDQBluetoothExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQBluetoothExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
