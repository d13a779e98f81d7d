// The class operations of PLRAttachmentCollector that copy and pack files: a copy into a folder under
// a name nothing holds yet, the submission archive beside its folder, dated and unique names, and
// removal.
//
// Invariants: copies go through the platform's copier (regular files and folders only, never onto an
// existing item); file URLs carry device paths.
#pragma once

#include <foundation/result.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <optional>
#include <string>

class PLRAttachmentCollector {
public:
    // A file or folder copied into `destinationDir`; none when it could not be (logged).
    static std::optional<platform::URL> copyPath(const platform::URL &source, const platform::URL &destinationDir);
    // With `zipped`, the submission archive of the folder `source`, named by it with "tar.gz"
    // appended, in `destinationDir`, with the token as "__fileclerk.json" last; a failed archive is
    // removed and its error given. Without, the plain copy (an error when it fails).
    static platform::Result<platform::URL> copyPath(const platform::URL &source, const platform::URL &destinationDir,
                                                    bool zipped, const std::optional<platform::Value> &filerToken);
    // Now as "yyyy-MM-dd-HHmmssSS" in the current locale and time zone.
    static std::string uniqueDateString();
    // The URL itself when nothing is there and `alwaysIndex` is off; else the first free
    // "<path without extension>_NN.<extension>", from 01.
    static platform::URL getUniqueDestinationURLforURL(const platform::URL &url, bool alwaysIndex);
    // Removes the item when it is there; a failure is logged.
    static void removeFile(const platform::URL &url);
};
