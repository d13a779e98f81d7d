// Baseband: the baseband-dump extension program.
#include <Baseband/SDQBasebandExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQBasebandExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
