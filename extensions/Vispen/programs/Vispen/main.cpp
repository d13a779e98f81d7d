// Vispen: the video-call extension program.
#include <Vispen/SDQVispenExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQVispenExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
