// Syslog: the system-log extension program.
#include <Syslog/SDQSyslogExtension.h>

#include <Modulor/extension_main.h>

MODULOR_PRINCIPAL_CLASS(SDQSyslogExtension);

int main(int argc, char **argv) { return ModulorExtensionMain(argc, argv); }
