// A golden file: what a test produced against the file it is kept in. With the environment
// variable `updateVariable` set, the file is written anew instead of compared.
#pragma once

#include <string>

namespace testing_support {

void expectMatchesGoldenFile(const std::string &path, const std::string &actual, const char *updateVariable,
                             const std::string &label);

} // namespace testing_support
