// URL parsing (RFC 3986 section 3), reference resolution (section 5) and composition.
#include <foundation/url.h>

#include <foundation/path.h>

#include <cctype>

namespace platform {

namespace {

// Parses, resolves, composes and edits URLs. fromString checks characters and escapes, then cuts
// the text into parts, which stay percent-encoded; accessors such as path and user decode them on
// each call. Given a base, it fills the parts a relative reference lacks. The editing methods work
// on a copy through withPath. text_ has to agree with the parts, so code that changes a part must
// call compose afterwards.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that may appear anywhere in URL text (escapes are checked separately).
bool isURLCharacter(char c) {
    auto u = static_cast<unsigned char>(c);
    // Controls, space and bytes from 0x7F up are refused, so non-ASCII text must arrive
    // percent-encoded.
    if (u <= 0x20 || u >= 0x7F)
        return false;
    return std::isalnum(u) || std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool validEscapes(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie within the text. In "%4" i + 2 equals the size, so it is refused.
        if (s[i] == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])))
            return false;
    }
    return true;
}

bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool onlyOf(std::string_view s, std::string_view extra) {
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos))
            return false;
    }
    return true;
}

constexpr std::string_view kRegNameExtra = "-._~%!$&'()*+,;=";

bool validHost(std::string_view host) {
    // A bracketed host such as "[::1]" must be closed and not empty, and only there may a colon
    // appear. The address inside is checked by its characters alone. An empty host passes.
    if (!host.empty() && host.front() == '[')
        return host.size() > 2 && host.back() == ']' && onlyOf(host.substr(1, host.size() - 2), ":.%-_~");
    return onlyOf(host, kRegNameExtra);
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string_view input) {
    // Moves segments from input to out and takes the last one back at each "..". For "/a/b/../c"
    // out grows to "/a/b", falls back to "/a" and ends as "/a/c".
    std::string out;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Two characters go, not three, because the second slash starts the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            size_t slash = out.rfind('/');
            // With nothing left to take back, the ".." just vanishes, so "/../a" gives "/a".
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // A segment moves with its leading slash but without the next one, which the tests
            // above need at the front of input.
            size_t next = input.find('/', input.front() == '/' ? 1 : 0);
            if (next == std::string_view::npos)
                next = input.size();
            out.append(input.substr(0, next));
            input.remove_prefix(next);
        }
    }
    return out;
}

} // namespace

std::optional<URL> URL::fromString(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (!isURLCharacter(c))
            return std::nullopt;
    }
    if (!validEscapes(text))
        return std::nullopt;

    URL url;
    url.text_ = std::string(text);
    std::string_view rest = text;

    // The order of the cuts matters. A fragment may contain '?', and a query may contain ':' and
    // '/', so each must be gone before those characters are searched for.
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (fragment.find_first_of("#[]") != std::string_view::npos)
            return std::nullopt;
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (query.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
        url.query_ = std::string(query);
        rest = rest.substr(0, question);
    }
    size_t colon = rest.find(':');
    // A colon ends a scheme only if no slash comes before it, so "a/b:c" stays a path. Without any
    // slash, find gives npos, which is greater than the colon's index.
    if (colon != std::string_view::npos && colon > 0 && isSchemeStart(rest[0]) && rest.find('/') > colon) {
        std::string_view scheme = rest.substr(0, colon);
        bool valid = true;
        for (char c : scheme)
            valid = valid && isSchemeCharacter(c);
        // A name with other characters is no error here; the text up to the colon stays in the
        // path.
        if (valid) {
            url.scheme_ = std::string(scheme);
            rest.remove_prefix(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        url.hasAuthority_ = true;
        // The last '@' ends the user info. An earlier one is not among the characters allowed
        // there, so it makes the parse fail.
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            if (!onlyOf(userInfo, std::string(kRegNameExtra) + ":"))
                return std::nullopt;
            url.userInfo_ = std::string(userInfo);
            authority.remove_prefix(at + 1);
        }
        size_t portColon = authority.rfind(':');
        // A colon inside brackets belongs to the address. In "[::1]" a ']' follows the last colon,
        // so there is no port; in "[::1]:80" none follows and the port is 80.
        if (portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
            std::string_view port = authority.substr(portColon + 1);
            authority = authority.substr(0, portColon);
            if (!port.empty()) {
                // Digits only, and at most five, keep std::stoi from throwing.
                if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
                    return std::nullopt;
                int value = std::stoi(std::string(port));
                if (value > 65535)
                    return std::nullopt;
                url.port_ = value;
            }
            // The port's spelling is kept for compose, so a bare colon or leading zeros survive,
            // while port_ stays unset for an empty port.
            url.portText_ = std::string(port);
        }
        if (!validHost(authority))
            return std::nullopt;
        url.host_ = std::string(authority);
    }
    if (rest.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    url.path_ = std::string(rest);
    return url;
}

std::optional<URL> URL::fromString(std::string_view text, const URL &base) {
    auto reference = fromString(text);
    if (!reference)
        return std::nullopt;
    // A reference with its own scheme stands alone and keeps its dot segments. Without a scheme in
    // the base, the reference comes back unresolved.
    if (reference->scheme_ || !base.scheme_)
        return reference;
    URL target = *reference;
    target.scheme_ = base.scheme_;
    if (!reference->hasAuthority_) {
        target.hasAuthority_ = base.hasAuthority_;
        target.userInfo_ = base.userInfo_;
        target.host_ = base.host_;
        target.port_ = base.port_;
        target.portText_ = base.portText_;
        // An empty path points at the base itself, so its path is kept, and its query too unless
        // the reference has one. The base's fragment is not taken over.
        if (reference->path_.empty()) {
            target.path_ = base.path_;
            if (!reference->query_)
                target.query_ = base.query_;
        } else if (reference->path_.front() == '/') {
            target.path_ = removeDotSegments(reference->path_);
        } else {
            std::string merged;
            // The slash keeps the path from running into the host. Otherwise the base's last
            // segment is replaced: "/a/b" with "../c" merges to "/a/../c" and resolves to "/c". If
            // the base path has no slash, npos + 1 wraps to 0 and nothing of it is kept.
            if (base.hasAuthority_ && base.path_.empty())
                merged = "/" + reference->path_;
            else
                merged = base.path_.substr(0, base.path_.rfind('/') + 1) + reference->path_;
            target.path_ = removeDotSegments(merged);
        }
    } else {
        target.path_ = removeDotSegments(reference->path_);
    }
    // Until this call text_ still holds the text of the relative reference.
    target.compose();
    return target;
}

URL URL::fileURL(std::string_view path, bool isDirectory) {
    URL url;
    url.scheme_ = "file";
    url.hasAuthority_ = true;
    url.host_ = "";
    std::string encoded = percentEncode(path, URLCharacterSet::pathAllowed());
    // A relative path is not resolved, only given a leading slash. An empty one becomes "/", so
    // back() below has a character to read.
    if (encoded.empty() || encoded.front() != '/')
        encoded.insert(encoded.begin(), '/');
    if (isDirectory && encoded.back() != '/')
        encoded += '/';
    url.path_ = std::move(encoded);
    url.compose();
    return url;
}

void URL::compose() {
    std::string out;
    if (scheme_)
        out += *scheme_ + ":";
    if (hasAuthority_) {
        out += "//";
        if (userInfo_)
            out += *userInfo_ + "@";
        out += host_.value_or("");
        if (portText_)
            out += ":" + *portText_;
    }
    out += path_;
    // A query that is present but empty still writes its '?', which keeps it distinct from no
    // query.
    if (query_)
        out += "?" + *query_;
    if (fragment_)
        out += "#" + *fragment_;
    text_ = std::move(out);
}

std::optional<std::string> URL::user() const {
    if (!userInfo_)
        return std::nullopt;
    // Splitting before decoding keeps an escaped colon inside the name. Without a colon, find
    // gives npos and the whole text is the name.
    return percentDecode(userInfo_->substr(0, userInfo_->find(':')));
}

std::optional<std::string> URL::password() const {
    if (!userInfo_)
        return std::nullopt;
    // The first colon splits, so later ones belong to the password: "a:b:c" gives "b:c".
    size_t colon = userInfo_->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return percentDecode(userInfo_->substr(colon + 1));
}

std::string URL::path() const {
    // If decoding fails, the encoded path is used. Trailing slashes are dropped except for the
    // root, so "/a/" gives "/a" and callers cannot tell a directory from it.
    std::string decoded = percentDecode(path_).value_or(path_);
    while (decoded.size() > 1 && decoded.back() == '/')
        decoded.pop_back();
    return decoded;
}

// Schemes ignore case and parsing keeps their spelling, so each letter is lowered before it is
// compared.
bool URL::isFileURL() const {
    return scheme_ && scheme_->size() == 4 &&
           std::tolower(static_cast<unsigned char>((*scheme_)[0])) == 'f' &&
           std::tolower(static_cast<unsigned char>((*scheme_)[1])) == 'i' &&
           std::tolower(static_cast<unsigned char>((*scheme_)[2])) == 'l' &&
           std::tolower(static_cast<unsigned char>((*scheme_)[3])) == 'e';
}

std::optional<std::string> URL::filePath() const {
    if (!isFileURL())
        return std::nullopt;
    return path();
}

std::vector<std::string> URL::pathComponents() const { return platform::pathComponents(path()); }

std::string URL::lastPathComponent() const {
    return path().empty() ? std::string() : platform::lastPathComponent(path());
}

std::string URL::pathExtension() const { return platform::pathExtension(path()); }

// encodedPath is stored as given, so callers must percent-encode it first. Query and fragment are
// kept.
URL URL::withPath(std::string encodedPath) const {
    URL copy = *this;
    copy.path_ = std::move(encodedPath);
    copy.compose();
    return copy;
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    std::string encoded = percentEncode(component, URLCharacterSet::pathAllowed());
    std::string path = path_;
    if (path.empty() || path.back() != '/')
        path += '/';
    // path already ends in a slash here, so one at the front of the component would double it.
    if (!encoded.empty() && encoded.front() == '/')
        encoded.erase(0, 1);
    path += encoded;
    if (isDirectory && path.back() != '/')
        path += '/';
    return withPath(std::move(path));
}

URL URL::deletingLastPathComponent() const {
    std::string_view path = path_;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty() || path == "/")
        return *this;
    size_t slash = path.rfind('/');
    // The slash before the removed component stays, so "/a/b/" becomes "/a/". A relative path of
    // one component becomes empty.
    return withPath(slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1)));
}

URL URL::appendingPathExtension(std::string_view extension) const {
    if (extension.empty() || path_.empty() || path_ == "/")
        return *this;
    std::string path = path_;
    // Trailing slashes are set aside so that the extension joins the last component: "/a/" with
    // "txt" gives "/a.txt/".
    bool directory = path.size() > 1 && path.back() == '/';
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path += '.';
    // The slash is taken out of the allowed set so that an extension cannot start a new path
    // component.
    path += percentEncode(extension, URLCharacterSet::pathAllowed().removing("/"));
    if (directory)
        path += '/';
    return withPath(std::move(path));
}

URL URL::deletingPathExtension() const {
    std::string_view trimmed = path_;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    std::string stripped = platform::deletingPathExtension(trimmed);
    if (stripped == trimmed)
        return *this;
    // However many trailing slashes were trimmed, one is put back.
    if (trimmed.size() < path_.size())
        stripped += '/';
    return withPath(std::move(stripped));
}

} // namespace platform
