// bench registry_search: VKRRegistryFindEntries("IOService:name", "vibrator") over a generated tree
// of 200,000 entries in the registry, and a Python 3 walk of the same tree (read from JSON before
// its clock starts) counting the entries whose name is "vibrator". Both counts must agree.
#include <VKRComponentUtil.h>

#include <registry/registry.h>
#include <registry/sources.h>

#include "../bench_timing.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kEntries = 200000;
constexpr int kMaxDepth = 8;

struct Node {
    std::string name;
    std::vector<Node> children;
};

// A tree of kEntries nodes under one root list, at most kMaxDepth deep, three named "vibrator".
std::vector<Node> makeTree() {
    std::mt19937 random(20261228);
    std::vector<Node> top;
    std::vector<std::vector<Node> *> open{&top};
    std::vector<int> depth{0};
    std::uniform_int_distribution<size_t> vibratorAt(0, kEntries - 1);
    size_t marks[3] = {vibratorAt(random), vibratorAt(random), vibratorAt(random)};
    for (size_t i = 0; i < kEntries; ++i) {
        // Walk back up a random number of levels, then add here; sometimes step into the new node.
        size_t up = random() % 3;
        while (up-- > 0 && open.size() > 1) {
            open.pop_back();
            depth.pop_back();
        }
        bool vibrator = i == marks[0] || i == marks[1] || i == marks[2];
        open.back()->push_back(Node{vibrator ? "vibrator" : "node" + std::to_string(i), {}});
        if (depth.back() + 1 < kMaxDepth && random() % 2 == 0) {
            open.push_back(&open.back()->back().children);
            depth.push_back(depth.back() + 1);
        }
    }
    return top;
}

registry::EntrySpec spec(const Node &node) {
    registry::EntrySpec entry;
    entry.className = "BenchNode";
    entry.name = node.name;
    platform::Data name(node.name.begin(), node.name.end());
    name.push_back(0);
    entry.properties.emplace("name", platform::Value(std::move(name)));
    for (const Node &child : node.children)
        entry.children.push_back(spec(child));
    return entry;
}

void writeJSON(const std::vector<Node> &nodes, std::ostream &out) {
    out << '[';
    for (size_t i = 0; i < nodes.size(); ++i) {
        out << (i ? "," : "") << "{\"n\":\"" << nodes[i].name << "\",\"c\":";
        writeJSON(nodes[i].children, out);
        out << '}';
    }
    out << ']';
}

size_t expected(const std::vector<Node> &nodes) {
    size_t n = 0;
    for (const Node &node : nodes)
        n += (node.name == "vibrator") + expected(node.children);
    return n;
}

} // namespace

int main() {
    char root[] = "/tmp/registry-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("DEVICE_ROOT", root, 1);
    std::vector<Node> tree = makeTree();
    size_t truth = expected(tree);
    std::vector<registry::EntrySpec> specs;
    for (const Node &node : tree)
        specs.push_back(spec(node));
    registry::addSource(registry::Source{"bench", [] { return uint64_t{1}; }, [specs] { return specs; }});
    registry::reload();

    std::vector<registry::Handle> handles(30);
    int count = 0;
    auto search = [&] {
        count = 0;
        if (Diagnostics::VKRRegistryFindEntries("IOService:name", "vibrator", handles.data(), 30, &count) !=
            0)
            std::abort();
        for (int i = 0; i < std::min(count, 30); ++i)
            registry::release(handles[static_cast<size_t>(i)]);
    };
    // The best of three, and the first search alone (a property other than "name" is copied side
    // by side by its first search, kept until a property is set).
    const double first = bench::secondsOf(search);
    const size_t firstCount = static_cast<size_t>(count);
    double ours = bench::bestSecondsOf(3, search);

    std::string json = std::string(root) + "/tree.json";
    {
        std::ofstream out(json);
        writeJSON(tree, out);
    }
    std::string script = std::string(root) + "/walk.py";
    {
        std::ofstream out(script);
        out << "import json, sys, time\n"
               "tree = json.load(open(sys.argv[1]))\n"
               "best = None\n"
               "for _ in range(3):\n"
               "    start = time.perf_counter()\n"
               "    count = 0\n"
               "    stack = list(tree)\n"
               "    while stack:\n"
               "        node = stack.pop()\n"
               "        if node['n'] == 'vibrator':\n"
               "            count += 1\n"
               "        stack.extend(node['c'])\n"
               "    took = time.perf_counter() - start\n"
               "    best = took if best is None or took < best else best\n"
               "print(count, best)\n";
    }
    std::string command = "python3 " + script + " " + json;
    FILE *pipe = popen(command.c_str(), "r");
    size_t pythonCount = 0;
    double python = 0;
    if (!pipe || std::fscanf(pipe, "%zu %lf", &pythonCount, &python) != 2)
        return 1;
    pclose(pipe);
    std::string cleanup = std::string("rm -rf ") + root;
    (void)std::system(cleanup.c_str());
    if (static_cast<size_t>(count) != truth || firstCount != truth || pythonCount != truth) {
        std::fprintf(stderr, "counts differ: ours %d, python %zu, tree %zu\n", count, pythonCount, truth);
        return 1;
    }
    double oursRate = kEntries / ours, pythonRate = kEntries / python;
    std::printf("bench registry_search: ratio %.2f (%.0f entries/s ours, %.0f entries/s Python 3; first "
                "search %.0f entries/s, ratio %.2f; %zu found)\n",
                oursRate / pythonRate, oursRate, pythonRate, kEntries / first, kEntries / first / pythonRate,
                truth);
    return 0;
}
