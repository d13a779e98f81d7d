// The bundle the feedback application reads its resources and string tables from: the main bundle
// unless a program or a test sets another.
//
// Invariants: reading and replacing are thread-safe; a replacement bumps a generation number so
// that values cached from the old bundle are read again.
#pragma once

#include <foundation/bundle.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

std::shared_ptr<platform::Bundle> PLRApplicationBundle();
void PLRSetApplicationBundle(std::shared_ptr<platform::Bundle> bundle);
uint64_t PLRApplicationBundleGeneration();
// The main string table's text for a key, with the empty fallback.
std::string PLRLocalizedString(std::string_view key);
