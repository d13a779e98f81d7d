// The issue-area table the attachment collector asks for gathering parameters.
#pragma once

#include <map>
#include <string>
#include <vector>

// The bundle identifiers of an area keyword, or none for a keyword the table does not hold.
const std::vector<std::string> *PLRIssueAreaBundleIDs(const std::string &keyword);
size_t PLRIssueAreaKeywordCount();
