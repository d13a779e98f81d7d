// The shared check of a hang report, as its readers take it: the extensions select reports by name
// (".*-hang-.*ips" for the hang-report extension, "stacks.*\.(plist|log|ips).*" for the
// stack-snapshot one) without opening them, and the crash copier reads the first line (at most
// 1024 bytes) as a JSON object whose "bug_type" is "188" and that carries "os_version", those two
// members and no others.
#pragma once

#include <string>

namespace testing_support {

// What is wrong with the report text (and its file name, when given); "" when nothing is.
std::string checkHangReport(const std::string &text, const std::string &fileName = {});

} // namespace testing_support
