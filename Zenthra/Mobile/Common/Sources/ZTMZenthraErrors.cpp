/*
 * Builds errors in the library's own domain with localized text; wrapping keeps the code and
 * attaches the original error as the underlying one.
 */
#include <Zenthra/ZTMZenthraErrors.h>

#include "ZTMBaseLocale.h"

platform::Error ZTMMakeError(int64_t code, std::string_view englishText,
                             const std::optional<platform::Error> &underlying) {
    platform::Error error(kZenthraMobileErrorDomain, code);
    // This one code carries its text as the failure reason, with no description set here.
    const char *key = code == kZTMErrorImproperHide ? platform::kLocalizedFailureReasonKey
                                                    : platform::kLocalizedDescriptionKey;
    error.setInfo(key, platform::Value(ZTMBaseLocale::localizedString(englishText)));
    if (underlying)
        error.setUnderlyingError(*underlying);
    return error;
}

platform::Error ZTMWrapError(const platform::Error &error, std::string_view englishText) {
    return ZTMMakeError(error.code(), englishText, error);
}
