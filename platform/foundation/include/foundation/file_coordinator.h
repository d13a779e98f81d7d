// Coordinated file access. No other process coordinates access here, so a coordinated read hands
// the accessor the URL as it is; what it adds is promised files: a document whose content lives at
// another (physical) location until it is fetched. Tests declare promises.
#pragma once

#include <foundation/error.h>
#include <foundation/url.h>

#include <functional>
#include <optional>
#include <string>

namespace platform::files {

class FileCoordinator {
public:
    enum ReadingOptions : unsigned { ImmediatelyAvailableMetadataOnly = 1u << 2 };

    // Runs `accessor` with the URL to read through; false (and the error) when it cannot run.
    static bool coordinateReading(const URL &url, unsigned options,
                                  const std::function<void(const URL &)> &accessor, Error *error);
    // The physical URL behind a promised file that is not present yet, or none.
    static std::optional<URL> physicalURLForPromise(const URL &url);

    // Tests: `promisedPath` (device path) promises the file at `physicalPath`.
    static void setPromise(const std::string &promisedPath, const std::string &physicalPath);
    static void clearPromises();
};

} // namespace platform::files
