// bench axruntime_send: ten million sends of a safe category's override that calls the host's own
// method through its super binding, against Python 3 making the same ten million calls by getattr of
// an override that calls super(), in the same run; a C++ virtual call (an override calling its base)
// is printed for reference. Each side takes the best of three rounds.
#include "../bench_timing.h"

#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/safe_category.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Times a send that lands in an installed override and climbs from there to the inherited method,
// and sets it beside the same call shape in two other languages. main measures one side after
// another: the runtime, the virtual call, then a Python child process that hands its best time
// back as text on a pipe. In each of them a call is worth 2, namely 1 from the base plus 1 added
// by the override, and the sum is checked after each round, so a side that skipped either step
// gives no figure.
constexpr long kSends = 10'000'000;

// The script prints a single number because pythonSeconds reads just one. If the assert fails,
// nothing reaches standard output and the caller gets no value.
const char *kPythonSends = R"(import sys, time
class HostBase:
    def accessibilityLabel(self):
        return 1
class HostView(HostBase):
    def accessibilityLabel(self):
        return super().accessibilityLabel() + 1
view = HostView()
name = "accessibilityLabel"
n = int(sys.argv[1])
best = 1e9
for _ in range(3):
    total = 0
    start = time.perf_counter()
    for _ in range(n):
        total += getattr(view, name)()
    best = min(best, time.perf_counter() - start)
    assert total == 2 * n
print(best)
)";

std::optional<double> pythonSeconds() {
    char folder[] = "/tmp/bench-axruntime-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the path has to be a writable array and not
    // a pointer to a literal.
    if (!::mkdtemp(folder))
        return std::nullopt;
    std::filesystem::path script = std::filesystem::path(folder) / "sends.py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 opens it.
    std::ofstream(script) << kPythonSends;
    // The path is our own mkdtemp folder: letters, digits and "/-".
    std::string command = "python3 " + script.string() + " " + std::to_string(kSends);
    std::optional<double> seconds;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        double s = 0;
        // Zero is refused as well as unreadable text, since main divides by this time.
        if (std::fscanf(pipe, "%lf", &s) == 1 && s > 0)
            seconds = s;
        ::pclose(pipe);
    }
    std::filesystem::remove_all(folder);
    return seconds;
}

struct Base {
    virtual ~Base() = default;
    virtual long label() const { return 1; }
};
struct Derived final : Base {
    long label() const override { return Base::label() + 1; }
};

double virtualSeconds() {
    static Derived derived;
    // The pointer itself is volatile, so it is reloaded for each call and the compiler can't
    // settle on Derived and fold the loop away.
    Base *volatile target = &derived;
    return bench::bestSecondsOf(3, [&] {
        long total = 0;
        for (long i = 0; i < kSends; ++i)
            total += target->label();
        if (total != 2 * kSends)
            std::abort();
    });
}

double oursSeconds() {
    using axrt::Value;
    axrt::Runtime &runtime = axrt::Runtime::shared();
    runtime.defineClass("BenchHostBase", "QOBObject")
        .method("accessibilityLabel", "@", [](const axrt::Call &) { return Value(1); });
    // The host view defines no label of its own, so the override's callSuper ends in
    // BenchHostBase's method and gets 1.
    runtime.defineClass("BenchHostView", "BenchHostBase");
    axrt::defineSafeCategory(runtime,
                             {"BenchHostViewAccessibility",
                              "BenchHostView",
                              nullptr,
                              {{axrt::Side::Instance, "accessibilityLabel", "@",
                                [](const axrt::Call &c) { return Value(c.callSuper().intValue() + 1); }}}});
    if (runtime.installSafeCategory("BenchHostViewAccessibility").outcome !=
        axrt::InstallResult::Outcome::Installed)
        std::abort();
    Value view = axrt::send(Value(runtime.classNamed("BenchHostView")), "new");
    // The selector is made once, outside the timed work, so the loop pays for the send but not for
    // turning a string into a selector.
    const axrt::Sel label = axrt::sel("accessibilityLabel");
    return bench::bestSecondsOf(3, [&] {
        long total = 0;
        for (long i = 0; i < kSends; ++i)
            total += axrt::send(view, label).intValue();
        if (total != 2 * kSends)
            std::abort();
    });
}

// Millions per second: 10,000,000 sends in 0.5 s give 20.
double perSecond(double seconds) { return kSends / seconds / 1e6; }

} // namespace

int main() {
    double ours = oursSeconds();
    double virtualCall = virtualSeconds();
    std::optional<double> python = pythonSeconds();
    if (!python) {
        std::printf(
            "bench axruntime_send: ratio 0 (python did not run; ours %.1f M sends/s, a C++ virtual call "
            "%.0f M/s for reference)\n",
            perSecond(ours), perSecond(virtualCall));
        return 1;
    }
    std::printf(
        "bench axruntime_send: ratio %.2f (ours %.1f M sends/s, python %.1f M calls/s, %ld calls each; "
        "a C++ virtual call %.0f M/s for reference)\n",
        *python / ours, perSecond(ours), perSecond(*python), kSends, perSecond(virtualCall));
    return 0;
}
