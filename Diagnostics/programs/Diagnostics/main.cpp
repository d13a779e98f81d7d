// Diagnostics: the hardware diagnostics application. Opened by a URL of its scheme whose host is
// the session identifier; the stub tests' rules are read from "/etc/diagnostics/stub-tests.json".
#include <VKRAppDelegate.h>
#include <VKRHardwareInterferenceSources.h>
#include <VKRLogging.h>
#include <VKRStubTestControl.h>

#include <Panelry/application.h>

#include <cstdio>

int main(int argc, char **argv) {
    Diagnostics::VKRInstallHardwareInterferenceSources();
    auto rules = Diagnostics::VKRStubTestControl::shared().loadRulesFile();
    if (!rules.ok())
        std::fprintf(stderr, "Diagnostics: %s: %s\n", Diagnostics::kVKRStubTestsPath,
                     rules.error().localizedDescription().c_str());
    return Panelry::applicationMain(argc, argv,
                                    [] { return std::make_shared<Diagnostics::VKRAppDelegate>(); });
}
