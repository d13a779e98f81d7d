// Fuzz target for method signature texts. Whatever parses must join back to the same text and parse
// again to the same codes; a signature fits a selector only when it parses; nothing else may happen
// to any input (no crash, no read outside it).
#include <axrt/signature.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    // The first line is the signature, the rest a selector to fit it to.
    size_t newline = input.find('\n');
    std::string_view text = input.substr(0, newline);
    std::string_view selector =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    auto codes = axrt::parseSignature(text);
    if (codes.ok()) {
        if (codes->empty() || axrt::joinSignature(*codes) != text)
            std::abort();
        auto again = axrt::parseSignature(axrt::joinSignature(*codes));
        if (!again.ok() || *again != *codes)
            std::abort();
    } else if (codes.error().localizedDescription().empty()) {
        std::abort();
    }
    if (axrt::signatureFitsSelector(text, selector) && !codes.ok())
        std::abort();
    return 0;
}
