// Thumbnails from the documents' thumbnail additions.
#include <Glancer/thumbnail.h>

#include <GlancerThumbnailing/thumbnail_addition.h>

#include <foundation/files.h>

#include <algorithm>
#include <atomic>

namespace Glancer {

namespace {

// Atomic, so concurrent lookups are counted without a lock.
std::atomic<int> gLookups{0};

platform::Error noThumbnail(const std::string &why) {
    return platform::Error::make(GlancerThumbnailing::GLNThumbnailsServiceErrorDomain, 1, why);
}

} // namespace

int GLNThumbnail::lookupCount() { return gLookups.load(); }

Panelry::ImageRef GLNThumbnail::imageForUseMode(int, const GLNThumbnailDescriptor &descriptor, bool,
                                                Panelry::Rect *contentRect, platform::Error *error) const {
    // Counted before anything can fail, so lookups that answer nil are included.
    ++gLookups;
    platform::Error why;
    auto addition = GlancerThumbnailing::GLNThumbnailAddition::initWithAdditionsPresentOnURL(url_, &why);
    if (!addition) {
        // An error that came back without a domain is replaced by a general one; otherwise the
        // addition's own reason is passed on.
        if (error)
            *error = why.domain().empty() ? noThumbnail("the document has no thumbnail") : why;
        return nullptr;
    }
    auto png = platform::files::readFile(addition->additionURL().path());
    auto stored = png.ok() ? Panelry::Image::fromPNGData(*png, descriptor.scaleFactor) : nullptr;
    if (!stored) {
        if (error)
            *error = noThumbnail("the stored thumbnail cannot be read");
        return nullptr;
    }
    // The rectangle the image fills when fitted inside the descriptor's box, keeping its proportions.
    Panelry::Size size = stored->size();
    // Avoids dividing by zero; with an empty side the image's own size is reported.
    if (size.width > 0 && size.height > 0 && descriptor.size.width > 0 && descriptor.size.height > 0) {
        // For a size of 144 by 72 in a 72 by 72 box, the smallest of 1, 0.5 and 1 is 0.5, giving
        // 72 by 36. The 1.0 keeps smaller images from being enlarged.
        const double fit =
            std::min({1.0, descriptor.size.width / size.width, descriptor.size.height / size.height});
        size = {size.width * fit, size.height * fit};
    }
    if (contentRect)
        *contentRect = Panelry::Rect::make(0, 0, size.width, size.height);
    // The image is returned unscaled; only contentRect carries the fitted size.
    return stored;
}

} // namespace Glancer
