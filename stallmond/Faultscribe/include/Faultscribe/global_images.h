// The images of the device's shared library caches as report text: for every file
// "dyld_shared_cache_<architecture>" (no extension) of kSharedCacheFolder, in name order,
// "\nGlobal binary images <architecture>:\n" and one line per image's "__TEXT" segment
// ("0x%08llx\t<uuid>\n", slid by the report's slide for that cache's UUID; an image without a UUID
// shows its unslid address); aliases are left out.
//
// Invariants: each file is mapped read-only and walked once per process (under a once guard); the
// slides are each report's own. A file under 104 bytes gives its heading and no images; an
// unreadable one an error line; an inconsistent one ends its list early.
#pragma once

#include <stallmond/describer.h>

#include <string>

namespace Faultscribe {

inline constexpr const char *kSharedCacheFolder = "/System/Library/Caches/com.corvane.dyld/";

std::string globalImagesText(const stallmond::SlideMap &slides);

} // namespace Faultscribe
