#include <foundation/url.h>

#include <gtest/gtest.h>

using platform::URL;
using platform::URLCharacterSet;

namespace {
URL url(const char *text) {
    auto u = URL::fromString(text);
    EXPECT_TRUE(u) << text;
    return u.value_or(URL::fileURL("/"));
}
} // namespace

TEST(URL, ParsesComponentsAsWritten) {
    URL u = url("https://user:p%40ss@Example.COM:8443/a%20b/c.json?x=1&y=%2F#frag");
    EXPECT_EQ(u.scheme(), "https");
    EXPECT_EQ(u.user(), "user");
    EXPECT_EQ(u.password(), "p@ss");
    EXPECT_EQ(u.host(), "Example.COM");
    EXPECT_EQ(u.port(), 8443);
    EXPECT_EQ(u.path(), "/a b/c.json");
    EXPECT_EQ(u.percentEncodedPath(), "/a%20b/c.json");
    EXPECT_EQ(u.query(), "x=1&y=%2F");
    EXPECT_EQ(u.fragment(), "frag");
    EXPECT_EQ(u.absoluteString(), "https://user:p%40ss@Example.COM:8443/a%20b/c.json?x=1&y=%2F#frag");
    EXPECT_EQ(u.lastPathComponent(), "c.json");
    EXPECT_EQ(u.pathExtension(), "json");

    URL custom = url("corvanefeedback://newSurvey?id=7&bid=3");
    EXPECT_EQ(custom.host(), "newSurvey");
    EXPECT_EQ(custom.path(), "");
    EXPECT_EQ(custom.query(), "id=7&bid=3");
    EXPECT_FALSE(custom.port());

    URL ipv6 = url("http://[::1]:8080/");
    EXPECT_EQ(ipv6.host(), "[::1]");
    EXPECT_EQ(ipv6.port(), 8080);
    EXPECT_EQ(url("mailto:someone@example.com").path(), "someone@example.com");
    EXPECT_EQ(url("http://h/dir/").path(), "/dir");
    EXPECT_EQ(url("http://h?").query(), "");
    EXPECT_FALSE(url("http://h").query());
}

TEST(URL, RejectsMalformedText) {
    for (const char *bad :
         {"", "http://exa mple.com/", "http://example.com/a b", "http://h/\x01", "http://h/caf\xC3\xA9",
          "http://h/%zz", "http://h/%4", "http://host:port/", "http://host:99999/", "http://[::1/",
          "http://a@b@c/", "http://h/a[1]", "http://h/#a#b", "http://h/\"q\"", "http://h/<x>"}) {
        EXPECT_FALSE(URL::fromString(bad)) << bad;
    }
}

TEST(URL, ResolvesReferencesAgainstABase) {
    URL base = url("http://a/b/c/d;p?q");
    const std::pair<const char *, const char *> cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},
        {"https://other/x", "https://other/x"},
    };
    for (auto [reference, expected] : cases) {
        auto resolved = URL::fromString(reference, base);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    }
}

TEST(URL, FileURLsAndPathOperations) {
    URL file = URL::fileURL("/var/mobile/My Files/report.tar.gz");
    EXPECT_EQ(file.absoluteString(), "file:///var/mobile/My%20Files/report.tar.gz");
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(file.filePath(), "/var/mobile/My Files/report.tar.gz");
    EXPECT_EQ(file.pathExtension(), "gz");
    EXPECT_EQ(file.deletingPathExtension().lastPathComponent(), "report.tar");
    EXPECT_EQ(file.deletingLastPathComponent().absoluteString(), "file:///var/mobile/My%20Files/");
    EXPECT_EQ(URL::fileURL("/tmp/dir", true).absoluteString(), "file:///tmp/dir/");
    EXPECT_EQ(URL::fileURL("/tmp/dir", true).appendingPathExtension("bundle").absoluteString(),
              "file:///tmp/dir.bundle/");
    EXPECT_EQ(file.pathComponents(),
              (std::vector<std::string>{"/", "var", "mobile", "My Files", "report.tar.gz"}));
    EXPECT_FALSE(url("https://h/x").isFileURL());
    EXPECT_FALSE(url("https://h/x").filePath());

    URL base = url("https://portal.example.com/sp");
    URL feedback = base.appendingPathComponent("feedback");
    EXPECT_EQ(feedback.absoluteString(), "https://portal.example.com/sp/feedback");
    EXPECT_EQ(feedback.appendingPathComponent("forms/12.json").absoluteString(),
              "https://portal.example.com/sp/feedback/forms/12.json");
    EXPECT_EQ(url("https://h").appendingPathComponent("a b?", true).absoluteString(), "https://h/a%20b%3F/");
    EXPECT_EQ(url("https://h/a/?q=1").appendingPathComponent("b").absoluteString(), "https://h/a/b?q=1");
    EXPECT_EQ(url("https://h/x.txt").appendingPathExtension("gz").absoluteString(), "https://h/x.txt.gz");
    EXPECT_EQ(url("https://h/").deletingLastPathComponent().absoluteString(), "https://h/");
}

TEST(URL, PercentEncodingByCharacterSet) {
    using platform::percentDecode;
    using platform::percentEncode;
    const std::string text = "a b&c=d/e?f#g\xC3\xA9~";
    EXPECT_EQ(percentEncode(text, URLCharacterSet::queryAllowed()), "a%20b&c=d/e?f%23g%C3%A9~");
    EXPECT_EQ(percentEncode(text, URLCharacterSet::pathAllowed()), "a%20b&c=d/e%3Ff%23g%C3%A9~");
    EXPECT_EQ(percentEncode(text, URLCharacterSet::queryAllowed().removing("&=+/?")),
              "a%20b%26c%3Dd%2Fe%3Ff%23g%C3%A9~");
    EXPECT_EQ(percentEncode(text, URLCharacterSet::unreserved()), "a%20b%26c%3Dd%2Fe%3Ff%23g%C3%A9~");
    EXPECT_EQ(percentEncode("[::1]", URLCharacterSet::hostAllowed()), "[::1]");
    EXPECT_EQ(percentEncode("u:s@", URLCharacterSet::userAllowed()), "u%3As%40");
    EXPECT_EQ(percentEncode("x", URLCharacterSet::fromCharacters("")), "%78");

    EXPECT_EQ(percentDecode(percentEncode(text, URLCharacterSet::unreserved())), text);
    EXPECT_EQ(percentDecode("a+b%2b"), "a+b+");
    EXPECT_FALSE(percentDecode("%"));
    EXPECT_FALSE(percentDecode("%4"));
    EXPECT_FALSE(percentDecode("%G0"));
    EXPECT_FALSE(percentDecode("%C3"));
}
