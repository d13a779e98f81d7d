// Messages: the messaging extension program.
#include <Messages/SDQMessagesExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQMessagesExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
