// Frostframe: the stack-snapshot extension program.
#include <Frostframe/SDQFrostframeExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQFrostframeExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
