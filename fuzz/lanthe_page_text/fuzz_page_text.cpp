// Page HTML comes from the portal: the text taken from it is never longer than the page, and a
// page of valid UTF-8 gives valid UTF-8.
#include <Lanthe/page_text.h>

#include <foundation/text.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view html(reinterpret_cast<const char *>(data), size);
    std::string text = Lanthe::pageTextOfHTML(html);
    if (text.size() > html.size())
        std::abort();
    if (platform::isValidUTF8(html) && !platform::isValidUTF8(text))
        std::abort();
    return 0;
}
