// The committed scenarios and the output each must print.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace axhosts::tests {

inline std::string scenarioPath(const std::string &file) {
    return std::string(AXHOSTS_SCENARIO_DIR) + "/" + file;
}

inline std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace axhosts::tests
