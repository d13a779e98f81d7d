#include "screen_printer.h"

#include <sstream>

namespace {

size_t indentOf(const std::string &line) {
    size_t n = line.find_first_not_of(' ');
    return n == std::string::npos ? line.size() : n;
}

bool isPresentedLine(const std::string &line) {
    return line.compare(indentOf(line), std::string::npos, "presented") == 0;
}

} // namespace

std::vector<std::string> ScreenPrinter::lines(const std::string &screen) {
    // The dump nests each modal under a "presented" line: split it into one screen per level.
    std::vector<std::vector<std::string>> levels(1);
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
        if (isPresentedLine(line))
            levels.emplace_back();
        levels.back().push_back(line);
    }
    std::vector<std::string> out;
    printed_.resize(levels.size());
    for (size_t level = 0; level < levels.size(); ++level) {
        const auto &shown = levels[level];
        const bool covered = level + 1 < levels.size();
        if (!covered || shown != printed_[level]) {
            out.insert(out.end(), shown.begin(), shown.end());
            printed_[level] = shown;
            continue;
        }
        // The marker line (the window, or "presented"), then the screen's top line(s) only.
        out.push_back(shown.front());
        const size_t top = shown.size() > 1 ? indentOf(shown[1]) : 0;
        for (size_t i = 1; i < shown.size(); ++i)
            if (indentOf(shown[i]) == top)
                out.push_back(shown[i] + " (as printed above)");
    }
    printed_.resize(levels.size());
    return out;
}
