// The layer's OpenSSL library context, made at first use with the default and legacy providers.
#include "openssl_context.h"

#include "hooks.h"
#include "log.h"

#include <openssl/provider.h>

#include <mutex>

namespace platform::security::detail {

namespace {

struct Context {
    OSSL_LIB_CTX *context = nullptr;
    OSSL_PROVIDER *defaultProvider = nullptr;
    OSSL_PROVIDER *legacyProvider = nullptr;
};

// Lives for the process: providers are never unloaded while a fetched algorithm may be in use.
Context &context() {
    static Context *instance = [] {
        auto *c = new Context;
        c->context = OSSL_LIB_CTX_new();
        c->defaultProvider = OSSL_PROVIDER_load(c->context, "default");
        c->legacyProvider = OSSL_PROVIDER_load(c->context, "legacy");
        if (!c->defaultProvider)
            logError("security: OpenSSL default provider could not be loaded");
        return c;
    }();
    return *instance;
}

} // namespace

OSSL_LIB_CTX *libraryContext() { return context().context; }

bool legacyProviderAvailable() {
    bool missing = context().legacyProvider == nullptr;
    {
        Hooks &h = hooks();
        std::lock_guard lock(h.mutex);
        missing = missing || h.legacyProviderMissing;
    }
    if (missing) {
        static std::once_flag logged;
        std::call_once(logged, [] {
            logError("security: OpenSSL legacy provider unavailable; DES and RC4 answer -4305");
        });
    }
    return !missing;
}

CipherPtr fetchCipher(const char *name) {
    return CipherPtr(EVP_CIPHER_fetch(libraryContext(), name, nullptr));
}

} // namespace platform::security::detail
