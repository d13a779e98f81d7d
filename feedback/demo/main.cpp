// plumora-demo: the feedback application's main road, headless, on built-in defaults. It makes its
// own device root, starts the sign-on and portal stand-ins on free loopback ports, points the
// settings at them and walks the road, printing each step. "--keep" keeps the device root.
#include "demo_road.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>

#include <foundation/bundle.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/process.h>
#include <foundation/user_defaults.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    char pattern[] = "/tmp/plumora-demo-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::fprintf(stderr, "plumora-demo: cannot make a device root\n");
        return 1;
    }
    std::string root = pattern;
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    if (auto layout = platform::device::prepareLayout(); !layout.ok()) {
        std::fprintf(stderr, "plumora-demo: %s\n", layout.error().localizedDescription().c_str());
        return 1;
    }
    std::printf("device root    %s\n", root.c_str());
    // The device's own version, as every portal request names it.
    (void)platform::files::createFolder("/System/Library", true);
    (void)platform::files::writeAtomically(
        platform::process::kSystemVersionPath,
        std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductName</key><string>Wrist Phone OS</string>"
                    "<key>ProductVersion</key><string>10.3</string><key>ProductBuildVersion</key><string>14E277</string>"
                    "</dict></plist>"));

    auto signon = testing_signon::Standin::start();
    if (auto installed = signon->installIntoDeviceRoot(); !installed.ok()) {
        std::fprintf(stderr, "plumora-demo: %s\n", installed.error().localizedDescription().c_str());
        return 1;
    }
    auto portal = testing_portal::PortalStandin::start();
    auto &defaults = platform::UserDefaults::standard();
    defaults.setObject(PLREnvironmentKey, platform::Value("development"));
    defaults.setObject(PLRDevelopmentHostKey, platform::Value(portal->portalBase()));
    // The filer token and the submissions host come from the application's deployment settings.
    std::string bundle = root + "/Plumora.bundle";
    std::filesystem::create_directories(bundle);
    {
        std::ofstream deployment(bundle + "/PLRDeployment.plist");
        deployment << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>StagingPortalURL</key><string>"
                   << portal->hostRoot() << "</string><key>TestSubmissionsURL</key><string>" << portal->submissionsRoot()
                   << "</string></dict></plist>";
    }
    PLRSetApplicationBundle(platform::Bundle::atPath(bundle));
    PLRSharedConstants::resetCachesForTesting();
    std::printf("sign-on stand-in %s\nportal stand-in  %s\nsubmissions      %s\n", signon->baseURL().c_str(),
                portal->portalBase().c_str(), portal->submissionsRoot().c_str());

    bool ok = runMainRoad(*signon, *portal);
    PLRSetApplicationBundle(nullptr);
    portal->stop();
    signon->stop();
    if (!keep) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::printf(ok ? "the main road is done\n" : "the main road stopped\n");
    return ok ? 0 : 1;
}
