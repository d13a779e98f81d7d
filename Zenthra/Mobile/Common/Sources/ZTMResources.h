// The sign-on library's compiled-in resources: the 47 string tables ("ZTMLocale_<identifier>") and
// the 20 PNG images ("ZTM_<name>_PNG" wrapping the bytes "ZTM_<name>_bytes"). Both are written into
// the build tree from Resources/zenthra_resources.json by Resources/generate_resources.py.
//
// Invariants:
// - Nothing is known by name until ZTMLocale::initResources() has run: it registers the tables with
//   ZTMBaseLocale's registry and the image classes with the image-class registry, explicitly and in
//   a fixed order (tables, then images). Calling it again changes nothing.
// - ZTMImageWithName decodes each requested file name at most once per process and answers the same
//   image object afterwards; a name no class holds logs an ERROR on every call and answers nullptr.
// - Main thread only, like the dialogs that use it: the image cache takes no lock.
//
// Texts of the keys that name the password-reset site (the production reset host):
//   "Do you want to visit dorvask.corvane.example?"
//   "Do you want to visit dorvask.corvane.example to recover your %@?"
//   "To protect your security, it’s time to reset your password. It’s easy, just go to
//    dorvask.corvane.example." (one line in the tables)
//   "This Corvane ID has been disabled for security reasons. You can reset your password at
//    dorvask.corvane.example." (one line in the tables)
#pragma once

#include <ZTMBaseLocale.h>

#include <Panelry/graphics.h>
#include <foundation/value.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Base class of the generated tables: each fills its rows when made.
class ZTMLocale : public ZTMBaseLocale {
public:
    using ZTMBaseLocale::ZTMBaseLocale;
    // Registers the 47 tables and the 20 image classes; once per process, later calls do nothing.
    static void initResources();
};

// Base class of the generated image classes.
class ZTMImageResource {
public:
    virtual ~ZTMImageResource() = default;
    // The complete PNG file.
    virtual std::span<const unsigned char> bytes() const = 0;
    // A new data object holding a copy of the bytes.
    platform::Data data() const;
    // The bytes decoded at scale 1.
    Panelry::ImageRef image() const;
};

namespace ZTMResources {

using ImageFactory = std::function<std::unique_ptr<ZTMImageResource>()>;

// The image-class registry, by class name ("ZTM_textField_2x_PNG").
void registerImageClass(std::string className, ImageFactory make);
// A new instance of the named image class, or nullptr when no such class is registered.
std::unique_ptr<ZTMImageResource> imageClassNamed(std::string_view className);
// Every registered image class name, in registration order.
std::vector<std::string> imageClassNames();
// Every table identifier registered by initResources, in registration order.
const std::vector<std::string> &tableIdentifiers();

// Tests: forgets the decoded images, as a fresh process would.
void resetImageCacheForTesting();

} // namespace ZTMResources

// The image for a file name such as "blueButton.png": the "_2x" variant at the screen's scale on a
// double-resolution screen when the system version is 4.0 or higher and that variant exists, else
// the plain one at scale 1; nullptr (and an ERROR entry) when no class holds it.
Panelry::ImageRef ZTMImageWithName(std::string_view fileName);
