// Diagnostics: the hardware diagnostics application. Opened through its launch service
// ("com.corvane.Diagnostics.openURL", started on demand by the launcher) with a URL of its scheme
// whose host is the session identifier; the stub tests' rules are read from
// "/etc/diagnostics/stub-tests.json".
#include <VKRAppDelegate.h>
#include <VKRHardwareInterferenceSources.h>
#include <VKRLaunchService.h>
#include <VKRLogging.h>
#include <VKRStubTestControl.h>

#include <Panelry/application.h>

#include <xpc/service.h>

#include <cstdio>

int main(int argc, char **argv) {
    platform::xpc::Service::checkIn();
    Diagnostics::VKRInstallHardwareInterferenceSources();
    auto rules = Diagnostics::VKRStubTestControl::shared().loadRulesFile();
    if (!rules.ok())
        std::fprintf(stderr, "Diagnostics: %s: %s\n", Diagnostics::kVKRStubTestsPath,
                     rules.error().localizedDescription().c_str());
    // Requests wait in the service until the main queue runs, which is after the launch.
    auto service = Diagnostics::VKRStartLaunchService([](const std::string &url, const std::string &source) {
        Panelry::Application::shared().openIncomingURL(url, source);
    });
    if (!service.ok())
        std::fprintf(stderr, "Diagnostics: cannot serve %s: %s\n", Diagnostics::kVKRLaunchServiceName,
                     service.error().description().c_str());
    return Panelry::applicationMain(argc, argv,
                                    [] { return std::make_shared<Diagnostics::VKRAppDelegate>(); });
}
