/*
 * Offers the media types a picker source can deliver and packs a finished pick into the info
 * dictionary handed to the picker's pick(): an image travels as its data, a movie as the address
 * of its file, each beside its media type.
 */
#include <Panelry/image_picker.h>

#include <foundation/type_identifiers.h>

namespace Panelry {

std::vector<std::string> availableMediaTypesForSourceType(int sourceType) {
    // An unavailable source yields an empty list; an available one offers both types whichever
    // source it is.
    if (!ImagePickerController::isSourceTypeAvailable(sourceType))
        return {};
    return {platform::kTypeImage, platform::kTypeMovie};
}

platform::Value::Dictionary imagePickerInfoForImage(const platform::Data &png) {
    platform::Value::Dictionary info;
    info.emplace(kImagePickerMediaType, platform::Value(platform::kTypeImage));
    info.emplace(kImagePickerOriginalImage, platform::Value(png));
    return info;
}

platform::Value::Dictionary imagePickerInfoForMovie(const platform::URL &movie) {
    platform::Value::Dictionary info;
    info.emplace(kImagePickerMediaType, platform::Value(platform::kTypeMovie));
    // Stored as text, so readers of this key get a string and not a URL value.
    info.emplace(kImagePickerMediaURL, platform::Value(movie.absoluteString()));
    return info;
}

void pickImage(ImagePickerController &picker, const platform::Data &png) {
    picker.pick(imagePickerInfoForImage(png));
}

void pickMovie(ImagePickerController &picker, const platform::URL &movie) {
    picker.pick(imagePickerInfoForMovie(movie));
}

} // namespace Panelry
