// Fuzz target for URL parsing, resolution, path operations and percent-encoding. Beyond not
// crashing it checks the round trips the URL type promises.
#include <foundation/text.h>
#include <foundation/url.h>

#include <cstdlib>
#include <string_view>

namespace {
// Aborts rather than asserts, so a broken promise stops the fuzzer even in a build with NDEBUG
// defined.
void check(bool ok) {
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    using platform::URL;
    using platform::URLCharacterSet;

    if (auto url = URL::fromString(text)) {
        // Parsing must keep the text byte for byte; a parser that normalized anything would fail
        // here.
        check(url->absoluteString() == text);
        auto again = URL::fromString(url->absoluteString());
        check(again && *again == *url);
        (void)url->path();
        (void)url->user();
        (void)url->password();
        (void)url->pathComponents();
        (void)url->lastPathComponent();
        URL changed = url->appendingPathComponent("x y").appendingPathExtension("gz");
        // Both edits are undone before parsing, and the result need only parse, not equal the
        // original URL.
        check(URL::fromString(changed.deletingPathExtension().deletingLastPathComponent().absoluteString())
                  .has_value());
        static const URL base = *URL::fromString("http://a/b/c/d;p?q");
        if (auto resolved = URL::fromString(text, base))
            check(URL::fromString(resolved->absoluteString()).has_value());
    }
    auto encoded = platform::percentEncode(text, URLCharacterSet::unreserved());
    auto decoded = platform::percentDecode(encoded);
    // Decoding must refuse exactly the inputs that aren't UTF-8: byte 0xFF encodes as "%FF", which
    // must give nothing, while "a b" goes through "a%20b" and back.
    check(decoded.has_value() == platform::isValidUTF8(text));
    if (decoded)
        check(*decoded == text);
    (void)platform::percentDecode(text);
    // Runs for every input, so even an empty or malformed path must give a parseable file URL.
    check(URL::fromString(URL::fileURL(text).absoluteString()).has_value());
    return 0;
}
