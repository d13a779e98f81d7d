// wifi-logdumperd-standin: the Wi-Fi log dumper as a scripted stand-in under xpclaunch.
#include <SondexStandins/scripted_service.h>

int main() {
    return sondex_standins::runScriptedService(sondex_standins::kDumperService,
                                               sondex_standins::kDumperScript);
}
