// snapwelld-standin: the driver-capture daemon as a scripted stand-in under xpclaunch.
#include <SondexStandins/scripted_service.h>

int main() {
    return sondex_standins::runScriptedService(sondex_standins::kCaptureService,
                                               sondex_standins::kCaptureScript);
}
