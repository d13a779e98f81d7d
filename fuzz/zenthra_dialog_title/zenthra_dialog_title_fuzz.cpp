// Fuzz target for the alert-style dialog's title: any text as prompt gives a valid title of at most
// 71 UTF-16 units, and its landscape cut stays valid and at most 20 units.
#include <ZTMMurrowinSignInDialog.h>

#include <foundation/text.h>

#include <cstdlib>
#include <span>
#include <string>

namespace {

// Valid UTF-8 whose UTF-16 form holds no lone surrogate.
bool isWholeText(const std::string &text) {
    if (!platform::isValidUTF8(text))
        return false;
    std::u16string units = platform::toUTF16(text);
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto prompt = platform::textFromUTF8(std::span<const uint8_t>(data, size));
    if (!prompt)
        return 0;
    std::string title = ZTMMurrowinSignInDialog::dialogTitleForPrompt(*prompt);
    if (!isWholeText(title) || platform::utf16Length(title) > 71)
        std::abort();
    std::string landscape = ZTMMurrowinSignInDialog::landscapeTitle(title);
    if (!isWholeText(landscape) || platform::utf16Length(landscape) > 20)
        std::abort();
    return 0;
}
