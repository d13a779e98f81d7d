// Map resource files as the wrist asks for them: a name inside one of the map-data framework's two
// resource folders.
//
// Invariants: a name is only ever read inside its folder: an empty or absolute name, a ".." that
// climbs out or a link whose target lies outside gives "FLCServerDomain" code 0, and nothing is
// opened; a file too big for the wrist to expand is refused with POSIX EFBIG before it is read.
#pragma once

#include <foundation/error.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <string>

namespace flc {

struct ResourceFolders {
    std::string caches;   // the resource-caches folder; files live in its "Resources"
    std::string regional; // the regional-resources folder
};

// The bytes of `name` in the regional folder or in the caches folder's "Resources".
platform::Result<platform::Data> readResource(const ResourceFolders &folders, const std::string &name,
                                              bool regional);

} // namespace flc
