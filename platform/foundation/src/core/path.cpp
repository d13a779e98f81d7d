// Slash-separated path texts. Every operation first drops trailing slashes (keeping a lone root),
// so "/a/b/" and "/a/b" behave alike.
#include <foundation/path.h>

namespace platform {

namespace {

// Splits and joins paths purely as text, without asking the file system, so "." and ".." get no
// special meaning. Most functions trim trailing slashes first, then cut where lastComponentStart()
// or extensionDot() says. Trimming stops at one character, so "//" becomes "/" and an empty path
// stays empty. pathComponents() needs no trimming, because it skips empty pieces.
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// Offset of the last component's first byte.
size_t lastComponentStart(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Offset of the "." that starts the extension of the last component, npos when there is none (a
// leading dot marks a hidden name, not an extension).
size_t extensionDot(std::string_view path) {
    size_t start = lastComponentStart(path);
    size_t dot = path.rfind('.');
    // Rejects a dot in an earlier component ("a.b/c"), a leading dot (".profile") and a final dot
    // ("name."). For "archive.tar.gz" the last dot counts, so the extension is "gz".
    if (dot == std::string_view::npos || dot <= start || dot + 1 == path.size())
        return std::string_view::npos;
    return dot;
}

} // namespace

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> out;
    // The root is a component of its own: "/a//b/" gives "/", "a" and "b".
    if (!path.empty() && path.front() == '/')
        out.emplace_back("/");
    size_t i = 0;
    while (i < path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > i)
            out.emplace_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

std::string lastPathComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    // Without this case the root would yield an empty name, as nothing follows its slash.
    if (path == "/")
        return "/";
    return std::string(path.substr(lastComponentStart(path)));
}

std::string deletingLastPathComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/")
        return "/";
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return "";
    std::string_view parent = path.substr(0, slash);
    // Doubled slashes before the last component go too: "/a//b" gives "/a".
    while (parent.size() > 1 && parent.back() == '/')
        parent.remove_suffix(1);
    // An empty parent here means the only slash was the leading one, so "/a" gives the root.
    return parent.empty() ? "/" : std::string(parent);
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
    path = withoutTrailingSlashes(path);
    // A leading slash does not make the component absolute: "/a/" and "/b/" join to "/a/b".
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    component = withoutTrailingSlashes(component);
    // The component's leading slashes are already gone, so an empty path with "/b" gives "b".
    if (path.empty())
        return std::string(component);
    if (component.empty() || component == "/")
        return std::string(path);
    std::string out(path);
    // After trimming only the root still ends in a slash, and it must not get a second one.
    if (out.back() != '/')
        out += '/';
    out.append(component);
    return out;
}

std::string pathExtension(std::string_view path) {
    path = withoutTrailingSlashes(path);
    size_t dot = extensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string deletingPathExtension(std::string_view path) {
    path = withoutTrailingSlashes(path);
    size_t dot = extensionDot(path);
    return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string appendingPathExtension(std::string_view path, std::string_view extension) {
    // An empty extension returns the path untouched, trailing slashes included.
    if (extension.empty())
        return std::string(path);
    std::string out(withoutTrailingSlashes(path));
    // An existing extension stays: "a.tar" with "gz" gives "a.tar.gz".
    out += '.';
    out.append(extension);
    return out;
}

} // namespace platform
