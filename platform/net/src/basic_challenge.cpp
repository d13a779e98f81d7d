// Basic challenges of 401 replies.
#include "basic_challenge.h"

#include <foundation/base64.h>

#include <cctype>

namespace platform::net::detail {

namespace {

// Reads the Basic challenge out of a 401 reply, describes the server asking for it, and builds the
// request that answers it. The challenge object passes the delegate's decision to its callback at
// most once.
std::string lowered(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// The first Basic header decides, and later ones are not looked at.
std::optional<std::string> basicChallengeRealm(int status, const HeaderFields &headers) {
    if (status != 401)
        return std::nullopt;
    for (const auto &[name, value] : headers) {
        if (lowered(name) != "www-authenticate" || lowered(value).rfind("basic", 0) != 0)
            continue;
        const std::string lower = lowered(value);
        // Lowering keeps the length, so offsets found in the lowered copy fit the original, whose
        // realm keeps its case. In Basic realm="Files" the match is at 6, the text starts at 13
        // and the quote is at 18, giving Files.
        auto realm = lower.find("realm=\"");
        if (realm == std::string::npos)
            return std::string();
        const size_t start = realm + 7;
        const size_t end = value.find('"', start);
        return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return std::nullopt;
}

URLProtectionSpace basicProtectionSpace(const URL &url, const std::string &realm) {
    const std::string scheme = url.scheme().value_or("https");
    URLProtectionSpace space;
    space.host = url.host().value_or("");
    space.port = url.port().value_or(scheme == "http" ? 80 : 443);
    space.protocol = scheme;
    space.realm = realm;
    space.authenticationMethod = kURLAuthenticationMethodHTTPBasic;
    space.receivesCredentialSecurely = scheme == "https";
    return space;
}

URLRequest withBasicCredential(URLRequest request, const URLCredential &credential) {
    request.setValue("Basic " + base64Encode(credential.user + ":" + credential.password), "Authorization");
    return request;
}

void BasicChallenge::answer(Answer a, const URLCredential &credential) {
    Answered answered;
    {
        std::lock_guard lock(mutex_);
        // Taking the callback out under the lock lets one of several racing answers win; the
        // others find it empty. It runs after the unlock, so it never executes with mutex_ held.
        answered = std::exchange(answered_, nullptr);
    }
    if (answered)
        answered(a, credential);
}

} // namespace platform::net::detail
