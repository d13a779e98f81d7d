// How the transcript prints a screen: whole, except that a screen under a modal, once printed
// whole, is shown again by its top lines only while it stays as it was.
#pragma once

#include <string>
#include <vector>

class ScreenPrinter {
public:
    // The lines to print for a screen dump.
    std::vector<std::string> lines(const std::string &screen);

private:
    // Per presentation level (0: the window's own screen), what was last printed whole.
    std::vector<std::vector<std::string>> printed_;
};
