// Invitation templates: placeholders filled once, literally, with the mail body's replacements escaped.
#include <Brindlecap/template.h>

#include <gtest/gtest.h>

using Brindlecap::stringWithTemplateDictionary;
using Brindlecap::TemplateEscaping;

TEST(TemplateTest, PlaceholdersFilledLiterallyInOnePass) {
    // The value for ITEM_NAME is itself a placeholder. It must come out unchanged, as filling it
    // again would mean that inserted text is scanned a second time.
    const std::map<std::string, std::string> values{{"SHARE_URL", "https://l.ink/s#x"},
                                                    {"ITEM_NAME", "#SHARE_URL#"}};
    struct Case {
        const char *text;
        const char *expected;
    };
    // Names are case-sensitive, and unknown or unclosed ones stay as written. A stray # must not
    // swallow the placeholder after it: in "##SHARE_URL##" the outer signs remain and the inner
    // name is still filled.
    const std::vector<Case> cases{
        {"#SHARE_URL# and #SHARE_URL# for #ITEM_NAME#",
         "https://l.ink/s#x and https://l.ink/s#x for #SHARE_URL#"},
        {"#share_url# stays", "#share_url# stays"},
        {"no placeholders", "no placeholders"},
        {"# 1 #SHARE_URL#", "# 1 https://l.ink/s#x"},
        {"##SHARE_URL##", "#https://l.ink/s#x#"},
        {"#UNKNOWN# #", "#UNKNOWN# #"},
        {"#SHARE_URL", "#SHARE_URL"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stringWithTemplateDictionary(std::string_view(c.text), values), c.expected) << c.text;
    // A missing template stays missing and does not become an empty string.
    EXPECT_EQ(Brindlecap::stringWithTemplateDictionaryOrNil(std::nullopt, values), std::nullopt);
}

TEST(TemplateTest, MailBodiesEscapeTheReplacementsNotTheTemplate) {
    // The value has all four characters that are escaped. The template's own tags stay intact, and
    // without the escaping argument the value is inserted unchanged.
    const std::map<std::string, std::string> values{{"ITEM_NAME", "<b>Q&A</b> \"x\""}};
    EXPECT_EQ(stringWithTemplateDictionary("<p>#ITEM_NAME#</p>", values, TemplateEscaping::HTML),
              "<p>&lt;b&gt;Q&amp;A&lt;/b&gt; &quot;x&quot;</p>");
    EXPECT_EQ(stringWithTemplateDictionary("<p>#ITEM_NAME#</p>", values), "<p><b>Q&A</b> \"x\"</p>");
}
