// The portal's error list and the percent encoding of form bodies and cookies.
#include <PlumoraData/portal_errors.h>

namespace {

// Reads the portal's JSON errors and, separately, percent-encodes text. PLRErrorFromPortalError
// makes one platform error from a code and message; PLRPortalErrorsOfError gets a list back out of
// an error's user info, and PLRErrorHasPortalErrorCode searches that list. The functions keep no
// state between calls.
bool isUnreservedByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

// Only the presence of an array counts, so an empty "errors" list also answers true.
bool PLRResponseHasErrors(const platform::Value &object) {
    const platform::Value *errors = object.isDictionary() ? object.find("errors") : nullptr;
    return errors && errors->isArray();
}

std::optional<platform::Error> PLRErrorFromPortalError(const platform::Value &object) {
    if (!object.isDictionary())
        return std::nullopt;
    const platform::Value *code = object.find("code");
    const platform::Value *message = object.find("message");
    if (!code || code->isNull() || !message || message->isNull() || !code->isNumber())
        return std::nullopt;
    // A real code reads as its integer part; one outside the 64-bit range is no code at all.
    std::optional<int64_t> value = code->asInt64();
    if (!value) {
        std::optional<double> real = code->asDouble();
        // Keeps the cast below within the int64_t range; NaN fails both comparisons and is refused
        // too. A code of 404.7 passes and becomes 404.
        if (!real || !(*real > -9.2e18 && *real < 9.2e18))
            return std::nullopt;
        value = static_cast<int64_t>(*real);
    }
    std::string text = message->isText() ? *message->asText() : std::string();
    return platform::Error(PLRErrorDomain, *value, {{PLRPortalErrorMessageKey, platform::Value(text)}});
}

std::optional<std::vector<platform::Error>> PLRPortalErrorsOfError(const platform::Error &error) {
    auto found = error.userInfo().find(PLRSeedPortalErrorsKey);
    // None means there is no list at all; a list whose elements all fail to convert gives an empty
    // vector.
    if (found == error.userInfo().end() || !found->second.isArray())
        return std::nullopt;
    std::vector<platform::Error> errors;
    for (const auto &element : *found->second.asArray())
        if (auto e = platform::Error::fromValue(element))
            errors.push_back(std::move(*e));
    return errors;
}

bool PLRErrorHasPortalErrorCode(const platform::Error &error, int64_t code) {
    auto errors = PLRPortalErrorsOfError(error);
    if (!errors)
        return false;
    for (const auto &e : *errors)
        if (e.code() == code)
            return true;
    return false;
}

std::string PLRStringByPercentEncodingForHTTP(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte above 0x7F would give a negative index into kHex without
        // this cast. The byte 0xC3 becomes "%C3", and a space "%20".
        auto c = static_cast<unsigned char>(ch);
        if (isUnreservedByte(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}
