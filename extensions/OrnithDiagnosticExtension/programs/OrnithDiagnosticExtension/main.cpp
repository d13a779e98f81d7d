// OrnithDiagnosticExtension: the browser's diagnostic extension program.
#include <OrnithDiagnosticExtension/OrnithDiagnosticExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(OrnithDiagnosticExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
