// Reader benchmark: our JSON, XML and binary property-list readers against Python's json.loads and
// plistlib.loads on the same generated files, in the same run. Prints one "bench <name>: ratio R"
// line per reader (ours / baseline speed; higher is better), with how our time grows when every
// document is ten times larger (the two sizes taking turns).
#include "../bench_timing.h"
#include "sample_documents.h"

#include <foundation/json.h>
#include <foundation/plist.h>

#include <algorithm>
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
#include <vector>

namespace {

using platform::Data;
using platform::Value;

struct Sample {
    std::string name; // the bench name
    std::string pythonReader;
    std::function<platform::Result<Value>(const Data &)> ours;
    std::function<std::vector<Data>(size_t scale)> documents; // at `scale` times the usual size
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
// Both sides count the CPU time of the reading thread, which a machine busy with other work
// disturbs far less than wall time (a read there is rarely left alone for a whole time slice).
double bestSeconds(const std::string &name, const std::function<platform::Result<Value>(const Data &)> &read,
                   const Data &bytes) {
    using Clock = std::chrono::steady_clock;
    double best = 1e9;
    auto start = Clock::now();
    for (int i = 0; i < 3 || Clock::now() - start < std::chrono::milliseconds(500); ++i) {
        const double t0 = bench::threadCPUSeconds();
        platform::Result<Value> value = read(bytes);
        best = std::min(best, bench::threadCPUSeconds() - t0);
        if (!value) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), value.error().description().c_str());
            std::exit(1);
        }
    }
    return best;
}

// Our best seconds for each document, added up. With `before`, each document's best also counts the
// runs of that earlier turn.
double oursSeconds(const Sample &sample, const std::vector<Data> &documents,
                   std::vector<double> *before = nullptr) {
    std::vector<double> best;
    for (const Data &bytes : documents)
        best.push_back(bestSeconds(sample.name, sample.ours, bytes));
    for (size_t i = 0; before && i < best.size(); ++i)
        best[i] = std::min(best[i], (*before)[i]);
    if (before)
        *before = best;
    double total = 0;
    for (double seconds : best)
        total += seconds;
    return total;
}

// How our time grows from `documents` to `tenfold` (each document ten times larger): the two take
// turns, each turn reading every document once, so both sizes meet the same load; the best turn of
// each size is compared.
double growthOf(const Sample &sample, const std::vector<Data> &documents, const std::vector<Data> &tenfold) {
    auto once = [&](const std::vector<Data> &set) {
        double total = 0;
        for (const Data &bytes : set) {
            const double start = bench::threadCPUSeconds();
            platform::Result<Value> value = sample.ours(bytes);
            total += bench::threadCPUSeconds() - start;
            if (!value)
                std::exit(1);
        }
        return total;
    };
    double small = 1e9, large = 1e9;
    for (int turn = 0; turn < 8; ++turn) {
        small = std::min(small, once(documents));
        large = std::min(large, once(tenfold));
    }
    return large / small;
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
        t0 = time.thread_time()
        value = read(data)
        best = min(best, time.thread_time() - t0)
        del value
        runs += 1
    print(path, best)
)";

// Runs the Python timer on the sample's files; answers each file's best seconds, or none when Python
// did not run.
std::optional<std::vector<double>> pythonSeconds(const std::filesystem::path &dir, const Sample &sample,
                                                 const std::vector<std::filesystem::path> &files) {
    std::filesystem::path script = dir / "timer.py";
    if (!std::filesystem::exists(script))
        std::ofstream(script) << kPythonTimer;
    // Every path is inside our own mkdtemp folder, whose name is letters, digits and "/_".
    std::string command = "python3 " + script.string();
    for (const auto &file : files)
        command += " " + sample.pythonReader + "=" + file.string();
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::vector<double> seconds;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string path;
        double s = 0;
        if (in >> path >> s)
            seconds.push_back(s);
    }
    if (pclose(pipe) != 0 || seconds.size() != files.size())
        return std::nullopt;
    return seconds;
}

// Each document's best seconds on both sides: the two take turns (ours, Python, ours...), each turn
// reading every document for half a second, and each side keeps its best time of each document over
// all its turns. On a shared machine one Python process can read at little more than half the speed
// of the next (as measured in the same hour), so Python runs in several processes, as ours reads in
// several turns. Answers ours and Python's totals, or none when Python did not run.
constexpr int kBaselineTurns = 3;

std::optional<std::pair<double, double>> bestOfTurns(const Sample &sample, const std::vector<Data> &documents,
                                                     const std::filesystem::path &dir,
                                                     const std::vector<std::filesystem::path> &files) {
    std::vector<double> ours(documents.size(), 1e9), python(documents.size(), 1e9);
    oursSeconds(sample, documents, &ours);
    for (int turn = 0; turn < kBaselineTurns; ++turn) {
        std::optional<std::vector<double>> baseline = pythonSeconds(dir, sample, files);
        if (!baseline)
            return std::nullopt;
        for (size_t i = 0; i < python.size(); ++i)
            python[i] = std::min(python[i], (*baseline)[i]);
        oursSeconds(sample, documents, &ours);
    }
    auto total = [](const std::vector<double> &each) {
        double sum = 0;
        for (double seconds : each)
            sum += seconds;
        return sum;
    };
    return std::make_pair(total(ours), total(python));
}

} // namespace

// With arguments, only the samples named (as in "bench_foundation_formats json_read").
int main(int argc, char **argv) {
    using platform::plist::Format;
    char dirTemplate[] = "/tmp/bench_formats_XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::path dir = dirTemplate;

    auto readJson = [](const Data &d) { return platform::json::read(d); };
    auto readPlist = [](const Data &d) { return platform::plist::readValue(d); };
    auto text = [](const std::string &t) { return Data(t.begin(), t.end()); };
    std::vector<Sample> samples = {
        // The portal's reply to a sync (about 2 MB), and a reply of 10,320 records as its server
        // writes it, keys unsorted.
        {"json_read", "json", readJson,
         [&](size_t scale) {
             return std::vector<Data>{sized(bench::portalReply, jsonBytes, scale * (2 << 20)),
                                      text(bench::portalRecordsText(20 * scale))};
         }},
        {"plist_xml_read", "plist", readPlist,
         [](size_t scale) {
             return std::vector<Data>{sized(
                 bench::preferences, [](const Value &v) { return plistBytes(v, Format::XML); },
                 scale * (1 << 20))};
         }},
        {"plist_binary_read", "plist", readPlist,
         [](size_t scale) {
             return std::vector<Data>{sized(
                 bench::messagePayload, [](const Value &v) { return plistBytes(v, Format::Binary); },
                 scale * (2 << 20))};
         }},
    };

    int status = 0;
    for (const Sample &s : samples) {
        if (argc > 1 && std::find(argv + 1, argv + argc, s.name) == argv + argc)
            continue;
        std::vector<Data> documents = s.documents(1);
        std::vector<std::filesystem::path> files;
        double megabytes = 0;
        for (const Data &bytes : documents) {
            files.push_back(dir / (s.name + std::to_string(files.size())));
            std::ofstream out(files.back(), std::ios::binary);
            out.write(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            megabytes += static_cast<double>(bytes.size()) / 1e6;
        }
        std::optional<std::pair<double, double>> times = bestOfTurns(s, documents, dir, files);
        double growth = growthOf(s, documents, s.documents(10));
        if (!times) {
            std::printf("bench %s: ratio 0 (baseline did not run), growth %.1f\u00d7 for 10\u00d7 work\n",
                        s.name.c_str(), growth);
            status = 1;
            continue;
        }
        const auto [ours, baseline] = *times;
        std::printf("bench %s: ratio %.2f (ours %.1f MB/s, python %.1f MB/s, %.2f MB), growth %.1f\u00d7 for "
                    "10\u00d7 work\n",
                    s.name.c_str(), baseline / ours, megabytes / ours, megabytes / baseline, megabytes,
                    growth);
    }
    std::filesystem::remove_all(dir);
    return status;
}
