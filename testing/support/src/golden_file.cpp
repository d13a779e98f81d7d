/*
 * Compares text with a stored file, or rewrites that file and checks nothing when the update
 * variable is set, even to an empty value. A missing file compares as empty text.
 */
#include <testing/golden_file.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

void expectMatchesGoldenFile(const std::string &path, const std::string &actual, const char *updateVariable,
                             const std::string &label) {
    if (std::getenv(updateVariable)) {
        std::ofstream(path) << actual;
        return;
    }
    std::ifstream in(path);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << label;
}

} // namespace testing_support
