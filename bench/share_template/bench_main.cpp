// Filling a 10 MB invitation template holding 100 placeholders (the link and the name) against sed
// making the same replacements in the same file.
#include "../bench_timing.h"

#include <Brindlecap/template.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// Also sets the spacing of the placeholders: makeTemplate divides it by kPlaceholders, giving a
// gap of 104,857 bytes.
constexpr size_t kBytes = 10 * 1024 * 1024;
constexpr int kPlaceholders = 100;
constexpr int kRuns = 5;

// Both values are pasted unescaped into sed's replacement text inside single quotes, so they must
// hold no '|', '&', backslash or quote.
const char *kURL = "https://www.vosmire.com/share/0a1b2c3d4e5f";
const char *kName = "Quarterly Report";

std::string makeTemplate() {
    std::string text;
    text.reserve(kBytes + 4096);
    const size_t gap = kBytes / kPlaceholders;
    // sed leaves the lone # signs as they are, so our filling must keep them too for the outputs
    // to match.
    const std::string filler = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. # notes #\n";
    for (int i = 0; i < kPlaceholders; ++i) {
        // The limit is an absolute position, so the overshoot of one gap is not added to the next.
        // With 67-byte lines, 1,566 of them (104,922 bytes) precede the first placeholder.
        while (text.size() < gap * static_cast<size_t>(i + 1))
            text += filler;
        text += i % 2 ? "#SHARE_URL#" : "#ITEM_NAME#";
    }
    return text;
}

} // namespace

int main() {
    const auto folder =
        std::filesystem::temp_directory_path() / ("bench-share-template-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string text = makeTemplate();
    const auto input = folder / "template.txt", output = folder / "filled.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // sed opens it.
    std::ofstream(input, std::ios::binary) << text;

    std::string ours;
    const std::map<std::string, std::string> values{{"SHARE_URL", kURL}, {"ITEM_NAME", kName}};
    const double oursSeconds =
        bench::bestSecondsOf(kRuns, [&] { ours = Brindlecap::stringWithTemplateDictionary(text, values); });
    const std::string command = "sed -e 's|#SHARE_URL#|" + std::string(kURL) + "|g' -e 's|#ITEM_NAME#|" +
                                kName + "|g' '" + input.string() + "' > '" + output.string() + "'";
    // Stays false once one sed run fails, even if later runs succeed.
    bool ran = true;
    const double theirsSeconds =
        bench::bestSecondsOf(kRuns, [&] { ran = std::system(command.c_str()) == 0 && ran; });
    // The shell's redirection truncates the output on each run, so this is the last run's result.
    std::ifstream in(output, std::ios::binary);
    const std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    if (!ran || theirs != ours) {
        std::printf("bench share_template: %s\n", ran ? "the two fillings differ" : "sed did not run");
        return 1;
    }
    std::printf("bench share_template: ratio %.2f (ours %.1f ms, sed %.1f ms, %zu bytes, %d placeholders, "
                "best of %d)\n",
                theirsSeconds / oursSeconds, oursSeconds * 1000, theirsSeconds * 1000, text.size(),
                kPlaceholders, kRuns);
    return 0;
}
