// bench touch_response: the touch response screen over a 4,000-region map (80 columns x 50 rows on
// a 1,024 x 768 point screen at scale 2) and one finger dragged along every row in turn, 50,000
// events through the toolkit's touch router, the screen's hit test, highlight and reached check, on
// the virtual clock; against NumPy taking the same events one at a time (the last region holding
// each point, vectorised over the regions), its data loaded before its clock starts. Both reached
// sets must be every region.
#include <VKRDevice.h>
#include <VKRHexColor.h>
#include <VKRMainViewController.h>
#include <VKRScreenTests.h>
#include <VKRTouchResponseViewController.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/driver.h>

#include <Panelry/gesture.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>

#include "../bench_timing.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using platform::Value;

// The grid measures 80 x 25 = 2,000 by 50 x 30 = 1,500 pixels, which is 1,000 x 750 points at
// scale 2, so it fits on the screen.
constexpr int kColumns = 80, kRows = 50;
constexpr int kRegionWidth = 25, kRegionHeight = 30; // pixels
constexpr int kEventsPerRow = 1000;
constexpr int kEvents = kRows * kEventsPerRow;
constexpr const char *kBlockColor = "00FF00";

// Keys run from "r00c00" to "r49c79", one for each region, and the rectangles tile the grid in
// pixels with no gap or overlap.
Value touchMap() {
    Value map = Value::dictionary();
    char name[16];
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            std::snprintf(name, sizeof name, "r%02dc%02d", r, c);
            map.set(name, Value::dictionary({{"xPos", c * kRegionWidth},
                                             {"yPos", r * kRegionHeight},
                                             {"width", kRegionWidth},
                                             {"height", kRegionHeight}}));
        }
    return map;
}

// Along each row's middle, left to right, never on a region's edge (edges are multiples of 12.5).
std::vector<Panelry::Point> events() {
    std::vector<Panelry::Point> out;
    // 80 x 25 / 2 = 1,000 points. In each row x runs from 0.3 to 999.7 in steps of about 1, so a
    // region 12.5 points wide gets about twelve events. The first row lies at y = 7.5 and the last
    // at 742.5. From one row to the next the finger jumps back to the left without being lifted.
    const double span = kColumns * kRegionWidth / 2.0; // points
    for (int r = 0; r < kRows; ++r)
        for (int i = 0; i < kEventsPerRow; ++i)
            out.push_back({0.3 + (span - 0.6) * i / (kEventsPerRow - 1), (r + 0.5) * kRegionHeight / 2.0});
    return out;
}

// Prefers the system's own interpreter and otherwise leaves the shell to find python3 on the PATH.
std::string python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Takes the regions file and the points file, and prints the number of reached regions and the
// seconds taken, which main reads back in that order. Bounds are half open, so a point on a shared
// edge belongs to one region, and hits[-1] picks the last listed region where several hold the
// point.
const char *kScript = "import sys, time\n"
                      "import numpy as np\n"
                      "regions = np.loadtxt(sys.argv[1], ndmin=2)\n"
                      "points = np.loadtxt(sys.argv[2], ndmin=2)\n"
                      "x0, y0 = regions[:, 0], regions[:, 1]\n"
                      "x1, y1 = x0 + regions[:, 2], y0 + regions[:, 3]\n"
                      "reached = np.zeros(len(regions), dtype=bool)\n"
                      "left = len(regions)\n"
                      "start = time.perf_counter()\n"
                      "for px, py in points:\n"
                      "    hits = np.flatnonzero((x0 <= px) & (px < x1) & (y0 <= py) & (py < y1))\n"
                      "    if hits.size and not reached[hits[-1]]:\n"
                      "        reached[hits[-1]] = True\n"
                      "        left -= 1\n"
                      "took = time.perf_counter() - start\n"
                      "print(int(reached.sum()), took)\n";

} // namespace

// Shows the test's screen in a window, drags the finger over it, then hands the screen's own
// region frames and the same points to NumPy. A ratio is printed only if both sides reached all
// 4,000 regions.
int main() {
    // A writable array, because mkdtemp replaces the X's in place. The folder serves as the device
    // root and also holds the files for NumPy.
    char root[] = "/tmp/touch-response-bench-XXXXXX";
    if (!::mkdtemp(root))
        return 1;
    ::setenv("DEVICE_ROOT", root, 1);
    platform::Clock::useVirtual(platform::Date{788918400.0});
    auto &screen = Panelry::Application::shared().screen();
    screen.setBounds(Panelry::Rect::make(0, 0, 1024, 768));
    screen.setScale(2);

    auto window = std::make_shared<Panelry::Window>(screen.bounds());
    auto navigation = Panelry::NavigationController::make(Diagnostics::VKRMainViewController::make());
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    Panelry::Driver driver;
    driver.pump();

    auto device = std::make_shared<Diagnostics::VKRDevice>(std::string("BENCH"));
    auto test = std::make_shared<Diagnostics::VKRTouchResponseTest>();
    // The map and the block colour go in as test parameters. The same colour constant is used
    // after the drag to tell which regions were reached.
    test->setUp(3903, device,
                Value::dictionary({{"parameters", Value::dictionary({{"touchMap", touchMap()},
                                                                     {"blockColor", kBlockColor},
                                                                     {"timeoutSeconds", 3600}})}}),
                [] {});
    test->setNavigationController(navigation);
    device->setCurrentTest(test);
    test->main();
    driver.pump();
    // The cast gives null when the test shows no screen or one of another type. The region count
    // is checked before timing, since a partly built map would make the work smaller than NumPy's.
    auto controller = std::dynamic_pointer_cast<Diagnostics::VKRTouchResponseViewController>(test->screen());
    if (!controller || controller->touchRegions().size() != size_t(kColumns * kRows)) {
        std::fprintf(stderr, "the touch response screen did not show its %d regions\n", kColumns * kRows);
        return 1;
    }

    // The screen's touches as the window's router delivers them, the main queue run after each (the
    // reached check is queued there); the driver's own touch also lays out the whole screen.
    const std::vector<Panelry::Point> path = events();
    Panelry::View &screenView = *controller->view();
    Panelry::TouchRouter router;
    // Every event carries touch identifier 1, so the router sees one continuous finger. Running
    // the queue inside the call puts the queued reached check within the measured time.
    auto send = [&](Panelry::TouchPhase phase, Panelry::Point p) {
        router.send(screenView, phase, {{1, p}});
        platform::Queue::runUntilIdle();
    };
    // Counts this thread's CPU time, which includes the queued work because `send` runs the queue
    // here.
    const double cpuStart = bench::threadCPUSeconds();
    // One Began and 49,999 Moved events use up the 50,000 points. Ended repeats the last point,
    // and the rate below does not count it.
    send(Panelry::TouchPhase::Began, path.front());
    for (size_t i = 1; i < path.size(); ++i)
        send(Panelry::TouchPhase::Moved, path[i]);
    send(Panelry::TouchPhase::Ended, path.back());
    const double ours = bench::threadCPUSeconds() - cpuStart;
    // The reached set is read from the screen itself: a region counts when its background has
    // become the block colour, and one with no colour does not match.
    size_t oursReached = 0;
    const Panelry::Color block = Diagnostics::colorWithHexValue(kBlockColor);
    for (const auto &region : controller->touchRegions())
        oursReached += region->backgroundColor() == std::optional(block);

    const std::string regionsFile = std::string(root) + "/regions.txt",
                      pointsFile = std::string(root) + "/points.txt";
    const std::string scriptFile = std::string(root) + "/touches.py";
    {
        // The inner block closes the streams, and so flushes them, before Python opens the files.
        std::ofstream regions(regionsFile);
        for (const auto &region : controller->touchRegions()) {
            // Frames as the screen laid them out, in points, so NumPy tests the same rectangles as
            // the hit test. Region r01c02, at 50 by 30 pixels in the map, lies at 25 by 15 points.
            const Panelry::Rect f = region->frame();
            regions << f.origin.x << ' ' << f.origin.y << ' ' << f.size.width << ' ' << f.size.height << '\n';
        }
        std::ofstream points(pointsFile);
        // Seventeen digits bring each double back unchanged. The default six would round the x
        // positions, which are not short decimals.
        points.precision(17);
        for (const auto &p : path)
            points << p.x << ' ' << p.y << '\n';
        std::ofstream(scriptFile) << kScript;
    }
    const std::string command = python() + " " + scriptFile + " " + regionsFile + " " + pointsFile;
    FILE *pipe = ::popen(command.c_str(), "r");
    size_t numpyReached = 0;
    double numpy = 0;
    // Both numbers must be read. A missing NumPy ends the script before it prints, which leaves
    // this false and leads to the message below, after the folder has been removed.
    const bool read = pipe && std::fscanf(pipe, "%zu %lf", &numpyReached, &numpy) == 2;
    if (pipe)
        ::pclose(pipe);
    (void)std::system((std::string("rm -rf ") + root).c_str());
    if (!read) {
        std::fprintf(stderr, "the NumPy side did not run (python3-numpy installed?)\n");
        return 1;
    }
    // Agreement alone is not enough: two sides that both missed the same number of regions would
    // be equal, so the count must also be 4,000.
    if (oursReached != numpyReached || oursReached != size_t(kColumns * kRows)) {
        std::fprintf(stderr, "reached sets differ: ours %zu, NumPy %zu, of %d\n", oursReached, numpyReached,
                     kColumns * kRows);
        return 1;
    }
    // Events per second for each side: 0.5 s for the 50,000 events would be 100,000 a second. A
    // ratio above 1 means that the screen was faster than NumPy.
    const double oursRate = kEvents / ours, numpyRate = kEvents / numpy;
    std::printf(
        "bench touch_response: ratio %.2f (%.0f events/s ours, %.0f events/s NumPy; %zu regions reached)\n",
        oursRate / numpyRate, oursRate, numpyRate, oursReached);
    return 0;
}
