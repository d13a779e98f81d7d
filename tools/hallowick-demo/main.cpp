// hallowick-demo: the history push agent's road in the device root named by DEVICE_ROOT (an empty
// folder will do), on the real clock:
//   DEVICE_ROOT=$(mktemp -d) build/release/bin/hallowick-demo
// It writes the agent's launcher configuration and the entitlements, starts xpclaunch and the push
// daemon stand-in, delivers the public token and two pushes, then gets, acknowledges, gets, clears
// and gets through the browser's client, prints the notification count, ends the agent with the
// termination signal and answers 0 when every step gave what it should.
#include "road.h"

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <cstdio>
#include <cstdlib>

int main() {
    const char *root = std::getenv("DEVICE_ROOT");
    if (!root || !*root) {
        std::fprintf(stderr, "usage: DEVICE_ROOT=$(mktemp -d) hallowick-demo\n");
        return 2;
    }
    // The demo owns its time: a clock page left in the environment would stop every program's clock.
    ::unsetenv("DEVICE_CLOCK");
    if (auto laidOut = platform::device::prepareLayout(); !laidOut.ok()) {
        std::fprintf(stderr, "hallowick-demo: %s\n", laidOut.error().localizedDescription().c_str());
        return 1;
    }
    // The agent's defaults live in the home of the device's user.
    if (!platform::files::readFile("/etc/passwd").ok())
        (void)platform::files::writeAtomically(
            "/etc/passwd", std::string_view("root:*:0:0:System Administrator:/var/root:/bin/sh\n"
                                            "mobile:*:501:501:Mobile User:/var/mobile:/bin/sh\n"));
    (void)platform::files::createFolder("/var/mobile");
    std::printf("hallowick-demo: device root %s\n", root);
    return hallowick_demo::runRoad();
}
