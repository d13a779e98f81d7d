// Statement formats from arbitrary bytes: translation either succeeds or raises the
// invalid-argument exception; it never reads past the format or the argument list.
#include <Tablora/statement.h>

#include <foundation/error.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks how many of the prepared arguments the format gets.
    size_t count = data[0] % 12;
    std::string_view format(reinterpret_cast<const char *>(data + 1), size - 1);
    static const char text[] = "text";
    const Tablora::Arg args[] = {
        Tablora::makeArg(1),
        Tablora::makeArg(2u),
        Tablora::makeArg(3ll),
        Tablora::makeArg(4.5),
        Tablora::makeArg(text),
        Tablora::makeArg(4),
        Tablora::makeArg(text),
        Tablora::makeArg(static_cast<const void *>(text)),
        Tablora::makeArg(nullptr),
        Tablora::makeArg(platform::Value(7)),
        Tablora::makeArg(std::string("s")),
        Tablora::makeArg(platform::Value::array({1})),
    };
    try {
        auto t = Tablora::translate(format, std::span<const Tablora::Arg>(args, count));
        (void)t.key();
    } catch (const platform::Exception &) {
    }
    return 0;
}
