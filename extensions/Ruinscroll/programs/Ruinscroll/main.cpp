// Ruinscroll: the crash-log extension program.
#include <Ruinscroll/SDQRuinscrollExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQRuinscrollExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
