// Thumbnail additions: a thumbnail stored with a document, found again by the document's persistent
// identity (document ID and volume UUID), so it follows renames and goes with the document.
//
// Additions live under "/var/mobile/Library/Glancer/Additions/<volume UUID>/<document ID>/" as
// "thumbnail.png" and "metadata.plist". Tests seed additions, make the next call fail and read the
// removals made.
#pragma once

#include <foundation/error.h>
#include <foundation/result.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace GlancerThumbnailing {

inline constexpr const char *GLNThumbnailsServiceErrorDomain = "GLNThumbnailsServiceErrorDomain";

class GLNThumbnailAddition {
public:
    // The additions present on the document at this file URL (a device path); nullptr, with an error
    // when asked, when there are none or the document has no identity.
    static std::shared_ptr<GLNThumbnailAddition> initWithAdditionsPresentOnURL(const platform::URL &url,
                                                                               platform::Error *error);
    // Removes every addition of the document; true when none is left.
    static bool removeAdditionsOnURL(const platform::URL &url, platform::Error *error);

    // The file URL (device path) of the stored thumbnail.
    const platform::URL &additionURL() const { return additionURL_; }
    const platform::Value &metadata() const { return metadata_; }

    // ---- Tests ----
    static platform::Status seedAddition(const platform::URL &document, const platform::Data &thumbnail,
                                         const platform::Value &metadata);
    // The next operation fails with this error.
    static void failNextCall(platform::Error error);
    // Documents whose additions were removed, in order (device paths).
    static std::vector<std::string> removals();
    static void resetForTests();

private:
    GLNThumbnailAddition(platform::URL url, platform::Value metadata)
        : additionURL_(std::move(url)), metadata_(std::move(metadata)) {}
    platform::URL additionURL_;
    platform::Value metadata_;
};

} // namespace GlancerThumbnailing
