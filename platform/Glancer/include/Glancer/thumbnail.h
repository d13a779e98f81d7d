// Thumbnails of documents as the thumbnailing framework answers them: the thumbnail already stored
// with a document (its thumbnail addition, GlancerThumbnailing), at the scale a descriptor asks for,
// with the rectangle it fills when fitted inside the descriptor's size. Nothing is ever generated: without a
// stored thumbnail the answer is nil, whatever generateIfNeeded says.
//
// Invariants: every lookup is counted for the process; an image that does not decode is no image
// (with an error).
#pragma once

#include <Panelry/geometry.h>
#include <Panelry/graphics.h>

#include <foundation/error.h>
#include <foundation/url.h>

namespace Glancer {

struct GLNThumbnailDescriptor {
    Panelry::Size size;
    double scaleFactor = 1;
    static GLNThumbnailDescriptor descriptorWithSize(Panelry::Size size, double scaleFactor) {
        return {size, scaleFactor};
    }
};

class GLNThumbnail {
public:
    explicit GLNThumbnail(platform::URL documentURL) : url_(std::move(documentURL)) {}

    // The document's stored thumbnail, or nil (and `error` when given).
    Panelry::ImageRef imageForUseMode(int useMode, const GLNThumbnailDescriptor &descriptor,
                                      bool generateIfNeeded, Panelry::Rect *contentRect,
                                      platform::Error *error) const;

    static int lookupCount();

private:
    platform::URL url_;
};

} // namespace Glancer
