// bench_feedback_ui_file_browser: a folder of 100,000 entries (files, every hundredth hidden, a few
// sub-folders) is listed by a fresh file browser loading its view (the listing and the entries'
// locations, as a gathered folder opens), and by `find DIR -mindepth 1 -maxdepth 1 ! -name '.*'`
// writing to /dev/null. Both on a warm cache; the median of five runs each. The ratio is the
// baseline's time / ours (higher is better).
#include "../bench_timing.h"

#include "editor/PLRBugFormFileBrowserTableViewController.h"

#include <foundation/device_root.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::seconds;

constexpr int kEntries = 100000;
constexpr int kRuns = 5;

size_t listOnce(const std::string &devicePath) {
    auto browser = PLRBugFormFileBrowserTableViewController::make(platform::URL::fileURL(devicePath, true));
    (void)browser->view();
    return browser->directoryList().size();
}

} // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("file-browser-bench-" + std::to_string(::getpid()));
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    (void)platform::device::prepareLayout();
    const std::string folder = "/private/var/mobile/Library/Plumora/Gathered";
    fs::path host = root.string() + folder;
    fs::create_directories(host);
    size_t visible = 0;
    for (int i = 0; i < kEntries; ++i) {
        bool hidden = i % 100 == 0;
        std::string name = hidden ? "." : "";
        name.append("entry").append(std::to_string(i)).append(i % 3 ? ".log" : ".ips");
        if (i % 5000 == 1)
            fs::create_directory(host / name);
        else
            std::ofstream(host / name) << "x";
        visible += hidden ? 0 : 1;
    }
    std::string findCommand = "find '" + host.string() + "' -mindepth 1 -maxdepth 1 ! -name '.*' > /dev/null";

    size_t listed = listOnce(folder); // warm the cache with each
    if (std::system(findCommand.c_str()) != 0 || listed != visible) {
        std::fprintf(stderr, "bench feedback_ui_file_browser: listed %zu of %zu\n", listed, visible);
        return 1;
    }
    std::vector<double> ours, theirs;
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        listed = listOnce(folder);
        ours.push_back(seconds(start));
        start = std::chrono::steady_clock::now();
        if (std::system(findCommand.c_str()) != 0)
            return 1;
        theirs.push_back(seconds(start));
    }
    double ourTime = median(ours), findTime = median(theirs);
    std::printf(
        "bench feedback_ui_file_browser: ratio %.2f (ours %.3f s, find %.3f s, %zu visible of %d entries)\n",
        findTime / ourTime, ourTime, findTime, listed, kEntries);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
