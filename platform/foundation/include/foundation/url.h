// URLs (RFC 3986): parsing from text, composing, file URLs, path operations and percent-encoding by
// character set.
//
// Invariants: a URL holds its components as written (percent-encoded); absoluteString() gives back
// exactly the text it was parsed from. Parsing gives none for spaces, control or non-ASCII characters,
// a bad percent escape, or a malformed authority (bad port, unbalanced IPv6 brackets). The host is
// kept as written (no case folding). path() and the path operations work on the decoded path; query()
// and fragment() stay encoded, as the platform answers them.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A set of ASCII characters that percent-encoding leaves as they are.
class URLCharacterSet {
public:
    static URLCharacterSet fromCharacters(std::string_view characters);
    // The platform's named sets.
    static const URLCharacterSet &userAllowed();
    static const URLCharacterSet &passwordAllowed();
    static const URLCharacterSet &hostAllowed();
    static const URLCharacterSet &pathAllowed();
    static const URLCharacterSet &queryAllowed();
    static const URLCharacterSet &fragmentAllowed();
    // RFC 3986 unreserved: letters, digits, "-._~".
    static const URLCharacterSet &unreserved();

    bool contains(char c) const;
    URLCharacterSet adding(std::string_view characters) const;
    URLCharacterSet removing(std::string_view characters) const;

private:
    std::bitset<128> allowed_;
};

// Every byte outside the set becomes "%XX" (upper-case hex); UTF-8 is encoded byte by byte.
std::string percentEncode(std::string_view text, const URLCharacterSet &allowed);
// None for a malformed escape or for bytes that are not UTF-8 once decoded.
std::optional<std::string> percentDecode(std::string_view text);

class URL {
public:
    // None when the text is not a URL (see the invariants above). A relative reference is allowed.
    static std::optional<URL> fromString(std::string_view text);
    // A reference resolved against a base (RFC 3986 section 5).
    static std::optional<URL> fromString(std::string_view text, const URL &base);
    // "file://" + the percent-encoded absolute path; a directory URL ends in "/".
    static URL fileURL(std::string_view path, bool isDirectory = false);

    const std::string &absoluteString() const { return text_; }
    std::string description() const { return text_; }

    // Components; none when absent (an empty query "?" is present and empty).
    const std::optional<std::string> &scheme() const { return scheme_; }
    std::optional<std::string> user() const;     // decoded
    std::optional<std::string> password() const; // decoded
    const std::optional<std::string> &host() const { return host_; }
    std::optional<int> port() const { return port_; }
    std::string path() const; // decoded; "" when empty
    const std::string &percentEncodedPath() const { return path_; }
    const std::optional<std::string> &query() const { return query_; }
    const std::optional<std::string> &fragment() const { return fragment_; }

    bool isFileURL() const;
    // The decoded path of a file URL.
    std::optional<std::string> filePath() const;

    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    // Adds "/" + the component (encoded); a directory gets a trailing "/".
    URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
    URL deletingLastPathComponent() const;
    URL appendingPathExtension(std::string_view extension) const;
    URL deletingPathExtension() const;

    bool operator==(const URL &other) const { return text_ == other.text_; }

private:
    URL() = default;
    // Rebuilds text_ from the components.
    void compose();
    URL withPath(std::string encodedPath) const;

    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> userInfo_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    bool hasAuthority_ = false;
    std::optional<std::string> portText_;
};

} // namespace platform
