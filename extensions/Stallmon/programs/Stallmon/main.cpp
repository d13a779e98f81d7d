// Stallmon: the hang-report extension program.
#include <Stallmon/SDQStallmonExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQStallmonExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
