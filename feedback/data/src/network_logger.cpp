// PLRVNetworkLogger: request descriptions for the system log, with credentials withheld.
#include <PlumoraData/constants.h>
#include <PlumoraData/log.h>

#include <foundation/json.h>
#include <foundation/log.h>
#include <foundation/process.h>
#include <foundation/text.h>
#include <foundation/user_defaults.h>

#include <algorithm>
#include <array>

namespace {

// Describes a request and its response for the system log without showing credentials.
// describeRequest writes method and URL and, if the data default is on, the body from
// formattedData; logRequestWithURL sends the result on only if the spam default is on. A body that
// parses as JSON loses its credential keys, while one that doesn't is searched for the word
// "token" and replaced by its size if it holds it.
constexpr std::array<std::string_view, 3> kCredentialKeys = {"token", "device_token", "Auth_Token"};

// Compares whole keys with both sides in lower case: "AUTH_TOKEN" matches, "token_count" does not.
bool isCredentialKey(std::string_view key) {
    return std::any_of(kCredentialKeys.begin(), kCredentialKeys.end(), [&](std::string_view credential) {
        return platform::lowercased(key) == platform::lowercased(credential);
    });
}

// Removes every credential key, in any case, at any depth; true when something was removed.
bool stripCredentials(platform::Value &value) {
    bool removed = false;
    if (auto *dict = value.asDictionary()) {
        for (auto it = dict->begin(); it != dict->end();) {
            if (isCredentialKey(it->first)) {
                // erase answers the next entry, so the iterator is advanced by hand only when
                // nothing was erased.
                it = dict->erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
        // The |= evaluates the recursive call even when removed is already true; a
        // short-circuiting || would leave later children unstripped.
        for (auto &[key, child] : *dict)
            removed |= stripCredentials(child);
    } else if (auto *array = value.asArray()) {
        for (auto &child : *array)
            removed |= stripCredentials(child);
    }
    return removed;
}

std::optional<std::string> decoded(const platform::Data &bytes) { return platform::textFromUTF8(bytes); }

std::string withheld(size_t size) {
    return platform::format("<withheld: %lu bytes>", static_cast<unsigned long>(size));
}

// "token" in any case, which also covers "Auth_Token" and "device_token".
bool mentionsToken(const platform::Data &bytes) {
    // Works on the raw bytes, so the search doesn't depend on the body being valid UTF-8.
    std::string text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text.find("token") != std::string::npos;
}

} // namespace

const char *PLRVNetworkLogger::buildTime() { return __TIME__; }

std::optional<std::string> PLRVNetworkLogger::formattedData(const std::optional<platform::Data> &data,
                                                            const std::optional<platform::Error> &error) {
    platform::Data bytes = data.value_or(platform::Data{});
    auto parsed = platform::json::read(bytes);
    // Without a parsed value there are no keys to remove, so a body that mentions a token is
    // withheld whole.
    if (!parsed.ok())
        return mentionsToken(bytes) ? std::optional<std::string>(withheld(bytes.size())) : decoded(bytes);
    platform::Value value = std::move(parsed).value();
    bool removed = stripCredentials(value);
    // Once something was removed, the received bytes still hold it, so even an error body must go
    // on to be rewritten, in compact form.
    if (error && !removed)
        return decoded(bytes); // an error body is shown as received
    auto text = platform::json::write(value, platform::json::WriteOptions{.pretty = !error.has_value()});
    if (text.ok())
        return std::move(text).value();
    // If writing fails, the received bytes may be shown only when nothing had to be removed from
    // them.
    return removed ? std::optional<std::string>(withheld(bytes.size())) : decoded(bytes);
}

std::string PLRVNetworkLogger::describeRequest(const std::optional<platform::URL> &url,
                                               std::string_view method,
                                               const std::optional<platform::Data> &response,
                                               const std::optional<platform::Error> &error) {
    PLRSharedConstants::initialize();
    auto &defaults = platform::UserDefaults::standard();
    if (defaults.boolForKey(PLRNetworkLoggerDataKey)) {
        auto body = formattedData(response, error);
        return platform::format("\n(%s) %@: %@ \n%@\n\n", buildTime(), method, url, body);
    }
    return platform::format("\n(%s) %@: %@ \n\n", buildTime(), method, url);
}

void PLRVNetworkLogger::logRequestWithURL(const std::optional<platform::URL> &url, std::string_view method,
                                          const std::optional<platform::Data> &response,
                                          const std::optional<platform::Error> &error) {
    std::string description = describeRequest(url, method, response, error);
    if (!platform::UserDefaults::standard().boolForKey(PLRNetworkLoggerSpamKey))
        return;
    // Passed as an argument and not as the format, since a URL may hold percent signs, as in
    // "a%20b".
    platform::log::toSystemLog(platform::log::Level::Notice, platform::process::programName(),
                               platform::format("%@", description));
}
