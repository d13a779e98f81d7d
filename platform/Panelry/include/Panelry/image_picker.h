// The image picker's info keys and media types, and the finishes a person (or a test) delivers: a
// picked image (as PNG), a picked movie (its file location), or a cancel.
#pragma once

#include <Panelry/system_controllers.h>

#include <foundation/url.h>
#include <foundation/value.h>

#include <string>
#include <vector>

namespace Panelry {

inline constexpr const char *kImagePickerMediaType = "PanelryImagePickerControllerMediaType";
inline constexpr const char *kImagePickerOriginalImage = "PanelryImagePickerControllerOriginalImage";
inline constexpr const char *kImagePickerMediaURL = "PanelryImagePickerControllerMediaURL";

// The media types a source offers: images and movies for the library (0) and the saved album (2),
// none for an unavailable source.
std::vector<std::string> availableMediaTypesForSourceType(int sourceType);

// The info a picked image or movie comes with.
platform::Value::Dictionary imagePickerInfoForImage(const platform::Data &png);
platform::Value::Dictionary imagePickerInfoForMovie(const platform::URL &movie);

// A person picking an image or a movie: the picker's finish with that info.
void pickImage(ImagePickerController &picker, const platform::Data &png);
void pickMovie(ImagePickerController &picker, const platform::URL &movie);

} // namespace Panelry
