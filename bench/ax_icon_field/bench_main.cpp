// bench ax_icon_field: the layout editor's field of 1,000 icons (40 columns of 25, 40 points square
// every 44) with the clock among them, through the Bridge bundle loaded as its module: the element
// list built afresh, then 1,000 drag steps, each finding the icons beside the probe, the clock's
// quarter and announcing what changed. Against Python 3 doing the same over the same rectangles in
// the same run: the element list sorted by geometry, then per step the same containment probes, the
// same quarter and the same announcement text. Each side takes the best of three rounds.
#include "../bench_timing.h"

#include <AXHosts/bridge_host.h>
#include <AXHosts/host_builder.h>
#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>
#include <axrt/message.h>

#include <Panelry/accessibility.h>
#include <Panelry/driver.h>

#include <foundation/clock.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using axrt::Value;

constexpr int kColumns = 40, kRows = 25, kIcons = kColumns * kRows, kSteps = 1000;
constexpr double kSide = 40, kPitch = 44;
// Index 12 · 40 + 20 = 500 is row 12, column 20: a frame at (880, 528) whose centre, (900, 548),
// is where the script divides the field into quarters.
constexpr int kClockIndex = 12 * kColumns + 20; // the clock stands in the middle of the field

// In the same order as APPS in the script. Both sides pick entry i % 8, so a change to one list
// alone makes the neighbours' names differ.
const char *kApplications[] = {"mail", "messages", "phone", "music", "maps", "weather", "stocks", "photos"};

// The probe of step i: spread over the field, on icons and between them.
double probeX(int i) { return (i * 37) % static_cast<int>(kColumns * kPitch); }
// The script repeats both formulas, so they change together. Step 48 gives x = 1,776 % 1,760 = 16
// and y = 2,544 % 1,100 = 344.
double probeY(int i) { return (i * 53) % static_cast<int>(kRows * kPitch); }

// Each step probes one icon's width to the left and right of the point, and a right-hand neighbour
// wins over a left-hand one. Step 1 is at (37, 53): the right probe (77, 53) falls in icon 41 and
// the left one off the field, so the text is "to the left of Messages, upper left". A text equal
// to the last one is not posted again. The raw string ends at the first closing parenthesis
// followed by a double quote, so the script must not contain that pair.
const char *kPython = R"(import sys, time
COLUMNS, ROWS, SIDE, PITCH, STEPS, CLOCK = 40, 25, 40.0, 44.0, int(sys.argv[1]), 12 * 40 + 20
APPS = ["Mail", "Messages", "Phone", "Music", "Maps", "Weather", "Stocks", "Photos"]
icons = []
for r in range(ROWS):
    for c in range(COLUMNS):
        i = r * COLUMNS + c
        icons.append((c * PITCH, r * PITCH, SIDE, SIDE, "Clock" if i == CLOCK else APPS[i % len(APPS)]))
def contains(e, x, y):
    return e[0] <= x < e[0] + e[2] and e[1] <= y < e[1] + e[3]
def quarter(qx, qy, cx, cy):
    if qx > cx and qy > cy: return "lower right"
    if qx < cx and qy > cy: return "lower left"
    if qx > cx and qy < cy: return "upper right"
    if qx < cx and qy < cy: return "upper left"
    return None
def run():
    elements = sorted(icons, key=lambda e: (e[1], e[0]))
    clock = next(e for e in elements if e[4] == "Clock")
    cx, cy = clock[0] + clock[2] / 2, clock[1] + clock[3] / 2
    last, posts = None, []
    for i in range(STEPS):
        qx, qy = float((i * 37) % int(COLUMNS * PITCH)), float((i * 53) % int(ROWS * PITCH))
        left = right = None
        for e in elements:
            if contains(e, qx - SIDE, qy): left = e
            elif contains(e, qx + SIDE, qy): right = e
            if left is not None and right is not None: break
        neighbour = None
        if right is not None: neighbour = "to the left of %s" % right[4]
        elif left is not None: neighbour = "to the right of %s" % left[4]
        parts = [p for p in (neighbour, quarter(qx, qy, cx, cy)) if p]
        text = ", ".join(parts) if parts else None
        if text is not None and text != last:
            posts.append(text)
            last = text
    return posts
best = 1e9
for _ in range(3):
    start = time.perf_counter()
    posts = run()
    best = min(best, time.perf_counter() - start)
print(best, len(posts))
)";

struct Python {
    double seconds = 0;
    long announcements = 0;
};

// Gives nothing when the folder can't be made, the output does not start with two numbers, or the
// time is not positive; main then reports that side as not run.
std::optional<Python> python() {
    char folder[] = "/tmp/bench-ax-icon-field-XXXXXX";
    if (!::mkdtemp(folder))
        return std::nullopt;
    std::filesystem::path script = std::filesystem::path(folder) / "field.py";
    std::ofstream(script) << kPython;
    // The path is our own mkdtemp folder: letters, digits and "/-".
    std::string command = "python3 " + script.string() + " " + std::to_string(kSteps);
    std::optional<Python> result;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        Python p;
        if (std::fscanf(pipe, "%lf %ld", &p.seconds, &p.announcements) == 2 && p.seconds > 0)
            result = p;
        ::pclose(pipe);
    }
    std::filesystem::remove_all(folder);
    return result;
}

struct Ours {
    double seconds = 0;
    long announcements = 0;
};

// Sets the classes up, builds the field once and times three rounds over it. Gives nothing if the
// bundle fails to load or an element list has the wrong length.
std::optional<Ours> ours() {
    platform::Clock::useVirtual(platform::Date{600000000});
    // Later holds back the bundle's initialisation until the call to initializeAccessibilityBundle
    // below, once the first host classes and their members are in place.
    auto loaded = axrt::loadAccessibilityBundle("Bridge", axrt::Initialize::Later);
    if (!loaded.ok()) {
        std::fprintf(stderr, "Bridge: %s\n", loaded.error().description().c_str());
        return std::nullopt;
    }
    axrt::Runtime &runtime = axrt::Runtime::shared();
    axhosts::SkeletonVariant variant;
    variant.superclasses = axhosts::bridge::bridgeBases();
    axhosts::bridge::addLayoutEditorVariant(variant);
    axhosts::HostSkeleton skeleton = axhosts::HostSkeleton::fromRegisteredCategories(runtime);
    skeleton.define(runtime, variant);
    axhosts::bridge::addBridgeMembers(runtime);
    axrt::initializeAccessibilityBundle(*loaded);
    // The same skeleton and variant serve a second pass here, after the icon classes are defined;
    // the lambda holds them by reference, so they have to be alive when it runs.
    runtime.loadHostBundle("TrunselLayoutSettings", [&](axrt::Runtime &r) {
        axhosts::bridge::defineLayoutIconClasses(r);
        skeleton.defineLate(r, variant);
        axhosts::bridge::addLayoutEditorMembers(r);
    });
    Panelry::Driver driver;
    driver.advance(platform::seconds(0.5)); // the editor's late pass

    axhosts::HostBuilder host;
    const axrt::Rect whole = axrt::Rect::make(0, 0, kColumns * kPitch, kRows * kPitch);
    Value field = host.view("field", "TRNUIFieldOfIconsView", whole);
    Value content = host.view("content", "UIView", whole, "field");
    field.objectPointer()->setIvar("_contentView", content);
    for (int i = 0; i < kIcons; ++i) {
        const axrt::Rect frame =
            axrt::Rect::make((i % kColumns) * kPitch, (i / kColumns) * kPitch, kSide, kSide);
        const std::string name = "icon" + std::to_string(i);
        // The clock takes the place of icon 500 rather than being added, so the field still holds
        // 1,000 elements. It gets no _bundleID.
        if (i == kClockIndex) {
            host.view(name, "TRNUILayoutClockView", frame, "content");
            continue;
        }
        Value icon = host.view(name, "TRNUIFarloResourceGrabberIconView", frame, "content");
        icon.objectPointer()->setIvar("_bundleID", std::string("com.corvane.cuffet.") +
                                                       kApplications[i % std::size(kApplications)]);
    }
    // The dragged view is set once and stays icon0 for every step; only the point passed with the
    // drag changes.
    field.objectPointer()->setIvar("_dragView", host.object("icon0"));
    const axrt::Sel drag = axrt::sel("dragToPoint:translation:");
    const axrt::Sel reload = axrt::sel("loadIconViews"), elements = axrt::sel("accessibilityElements");
    long announcements = 0;
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        // Cleared each round, so the count read below covers one round's posts.
        Panelry::clearAccessibilityPosts();
        const auto start = std::chrono::steady_clock::now();
        // The reload is inside the timed part so that each round pays for building the element
        // list.
        axrt::send(field, reload);
        Value list = axrt::send(field, elements);
        for (int i = 0; i < kSteps; ++i)
            axrt::send(field, drag, axrt::Point{probeX(i), probeY(i)}, axrt::Point{1, 1});
        best = std::min(best, bench::seconds(start));
        // Checked after the time has been taken, so the check adds nothing to the measurement.
        if (!list.array() || list.array()->items.size() != static_cast<size_t>(kIcons))
            return std::nullopt;
        // The editor remembers the last text across rounds; the first round speaks as Python does.
        if (round == 0)
            announcements = static_cast<long>(Panelry::accessibilityPosts().size());
    }
    return Ours{best, announcements};
}

} // namespace

// The exit status is 0 only if both sides ran and posted the same number of announcements; the
// texts themselves are not compared. A differing count still prints the ratio, while a side that
// did not run prints ratio 0, naming the field if both are absent.
int main() {
    std::optional<Ours> mine = ours();
    std::optional<Python> theirs = python();
    if (!mine || !theirs) {
        std::printf("bench ax_icon_field: ratio 0 (%s did not run)\n", mine ? "python" : "the field");
        return 1;
    }
    std::printf(
        "bench ax_icon_field: ratio %.2f (element list and %d drag steps over %d icons: ours %.1f ms, "
        "python %.1f ms; %ld and %ld announcements; best of 3)\n",
        theirs->seconds / mine->seconds, kSteps, kIcons, mine->seconds * 1e3, theirs->seconds * 1e3,
        mine->announcements, theirs->announcements);
    return mine->announcements == theirs->announcements ? 0 : 1;
}
