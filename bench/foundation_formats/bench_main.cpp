// Reader benchmark: our JSON, XML and binary property-list readers against Python's json.loads and
// plistlib.loads on the same generated files, in the same run. Prints one "bench <name>: ratio R"
// line per reader (ours / baseline speed; higher is better).
#include "sample_documents.h"

#include <foundation/json.h>
#include <foundation/plist.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using platform::Data;
using platform::Value;

struct Sample {
    std::string name; // the bench name
    std::string file;
    std::string pythonReader;
    std::function<platform::Result<Value>(const Data &)> ours;
    Data bytes;
};

// Serialises the document of the size that lands closest to targetBytes.
Data sized(const std::function<Value(size_t)> &make, const std::function<Data(const Value &)> &serialise,
           size_t targetBytes) {
    size_t probe = 20;
    size_t probeBytes = serialise(make(probe)).size();
    return serialise(make(std::max<size_t>(1, probe * targetBytes / probeBytes)));
}

Data jsonBytes(const Value &v) {
    std::string text = *platform::json::write(v);
    return Data(text.begin(), text.end());
}

Data plistBytes(const Value &v, platform::plist::Format format) { return *platform::plist::write(v, format); }

// Best time of repeated reads over at least half a second, in seconds. Only reading is timed: the
// value is freed after the clock stops, as the Python side frees its result after its clock stops.
double bestSeconds(const Sample &sample) {
    using Clock = std::chrono::steady_clock;
    double best = 1e9;
    auto start = Clock::now();
    for (int i = 0; i < 3 || Clock::now() - start < std::chrono::milliseconds(500); ++i) {
        auto t0 = Clock::now();
        platform::Result<Value> value = sample.ours(sample.bytes);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        if (!value) {
            std::fprintf(stderr, "%s failed: %s\n", sample.name.c_str(), value.error().description().c_str());
            std::exit(1);
        }
    }
    return best;
}

const char *kPythonTimer = R"(import sys, time, json, plistlib
readers = {"json": json.loads, "plist": plistlib.loads}
for arg in sys.argv[1:]:
    kind, path = arg.split("=", 1)
    data = open(path, "rb").read()
    read = readers[kind]
    best = 1e9
    start = time.perf_counter()
    runs = 0
    while runs < 3 or time.perf_counter() - start < 0.5:
        t0 = time.perf_counter()
        value = read(data)
        best = min(best, time.perf_counter() - t0)
        del value
        runs += 1
    print(path, best)
)";

// Runs the Python timer on one sample; answers its best seconds, or none when Python did not run.
std::optional<double> pythonSeconds(const std::filesystem::path &dir, const Sample &sample) {
    std::filesystem::path script = dir / "timer.py";
    if (!std::filesystem::exists(script))
        std::ofstream(script) << kPythonTimer;
    // Every path is inside our own mkdtemp folder, whose name is letters, digits and "/_".
    std::string command =
        "python3 " + script.string() + " " + sample.pythonReader + "=" + (dir / sample.file).string();
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::optional<double> seconds;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string path;
        double s = 0;
        if (in >> path >> s)
            seconds = s;
    }
    if (pclose(pipe) != 0)
        return std::nullopt;
    return seconds;
}

} // namespace

int main() {
    using platform::plist::Format;
    char dirTemplate[] = "/tmp/bench_formats_XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::path dir = dirTemplate;

    auto readJson = [](const Data &d) { return platform::json::read(d); };
    auto readPlist = [](const Data &d) { return platform::plist::readValue(d); };
    std::vector<Sample> samples = {
        {"json_read", "portal.json", "json", readJson, sized(bench::portalReply, jsonBytes, 2 << 20)},
        {"plist_xml_read", "preferences.plist", "plist", readPlist,
         sized(
             bench::preferences, [](const Value &v) { return plistBytes(v, Format::XML); }, 1 << 20)},
        {"plist_binary_read", "payload.bplist", "plist", readPlist,
         sized(
             bench::messagePayload, [](const Value &v) { return plistBytes(v, Format::Binary); }, 2 << 20)},
    };
    for (const Sample &s : samples) {
        std::ofstream out(dir / s.file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(s.bytes.data()),
                  static_cast<std::streamsize>(s.bytes.size()));
    }

    int status = 0;
    for (const Sample &s : samples) {
        // Ours before and after the baseline, keeping the better, so a burst of load on a shared machine
        // during one side's turn skews the ratio less.
        auto ours = [&] { return bestSeconds(s); };
        double oursSeconds = ours();
        std::optional<double> baseline = pythonSeconds(dir, s);
        oursSeconds = std::min(oursSeconds, ours());
        double megabytes = static_cast<double>(s.bytes.size()) / 1e6;
        if (!baseline) {
            std::printf("bench %s: ratio 0 (baseline did not run; ours %.1f MB/s)\n", s.name.c_str(),
                        megabytes / oursSeconds);
            status = 1;
            continue;
        }
        std::printf("bench %s: ratio %.2f (ours %.1f MB/s, python %.1f MB/s, %.2f MB)\n", s.name.c_str(),
                    *baseline / oursSeconds, megabytes / oursSeconds, megabytes / *baseline, megabytes);
    }
    std::filesystem::remove_all(dir);
    return status;
}
