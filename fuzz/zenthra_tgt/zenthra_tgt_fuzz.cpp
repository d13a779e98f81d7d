// Fuzz target for the sign-on token: decryption and parsing of a service's ticket-granting token.
// The first byte picks the road: even, the rest is the "pt" data as received (it must get through
// the padding check); odd, the rest is plain text sealed under the right key first, so the property
// list reader and the checks of the decrypted dictionary see the fuzzer's bytes.
#include <ZTMInitialToken.h>
#include <ZTMSSOToken.h>
#include <ZTMZenthraPrivate.h>

#include <ZTFEncryption.h>
#include <ZTFLog.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr const char *kPassword = "fuzz-password";

struct Setup {
    Setup() {
        // No log entries: the checks log at ERROR on every refusal.
        ZTFLogSettingsSynchronizeFromDictionary(
            platform::Value::dictionary({{kZTFLogPreferencesKeyLogLevel, platform::Value(0)}}));
        factory = std::make_shared<ZTMZenthraPrivate>();
        auto request = ZTMRequest::authenticationRequest();
        request->setUserName("fuzz");
        request->setRealm("PRODUCTION");
        initial = ZTMInitialToken::initialTokenWithRequest(request, kPassword);
        initial->setCreationDate(platform::Date{800000000.0});
        initial->setNonce("0123456789abcdef0123456789abcdef");
        ZTMSSOToken keyHolder;
        keyHolder.setCreationDate(initial->creationDate());
        keyHolder.setNonce(initial->nonce());
        key = *keyHolder.encryptionKeyWithKeyCode(kPassword, false);
    }
    std::shared_ptr<ZTMZenthraPrivate> factory;
    std::shared_ptr<ZTMInitialToken> initial;
    platform::Data key;
};

Setup &setup() {
    static Setup s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    auto &s = setup();
    platform::Data rest(data + 1, data + size);
    std::optional<platform::Data> pt = rest;
    if (data[0] & 1)
        pt = ZTFAES128_ECB_Encrypt(ZTFBytes(rest), ZTFBytes(s.key), true);
    if (!pt)
        return 0;
    std::string checksum = ZTFSHA256AsString(ZTFBytes(*pt));
    for (auto &c : checksum)
        c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    auto token = s.factory->createSSOTokenWithTGT(pt, checksum, kPassword, s.initial);
    // An accepted token always names the request's principal and carries a session.
    if (token && (!token->sessionToken() || token->sessionToken()->empty() || !token->principal() ||
                  !token->principal()->isEqual(s.initial->principal().get())))
        std::abort();
    return 0;
}
