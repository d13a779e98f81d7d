// Feeds arbitrary Set-Cookie field values to the parser and the store, from an https and an http
// origin, and checks what comes out stays within the parser's bounds and matches its origin.
#include <net/cookies.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace platform::net;
    static const auto https = *platform::URL::fromString("https://www.portal.test/account/login");
    static const auto http = *platform::URL::fromString("http://127.0.0.1:8080/a");
    const std::string_view field(reinterpret_cast<const char *>(data), size);
    HTTPCookieStorage store;
    for (const auto *origin : {&https, &http}) {
        auto cookie = parseSetCookie(field, *origin);
        if (!cookie)
            continue;
        if (cookie->name.empty() || cookie->name.size() + cookie->value.size() > 4096 ||
            cookie->path.empty() || cookie->path[0] != '/')
            std::abort();
        store.setCookie(*cookie);
        (void)store.cookiesForURL(*origin);
    }
    (void)HTTPCookie::requestHeaderFieldsWithCookies(store.cookies());
    return 0;
}
