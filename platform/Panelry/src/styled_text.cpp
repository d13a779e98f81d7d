// Styled text runs and the text views' link detection.
#include <Panelry/styled_text.h>

#include <foundation/format.h>

namespace Panelry {

// Takes over each run's range unchanged and picks a system font from its weight and size. The
// paragraph style starts at its defaults.
StyledText StyledText::fromAttributedText(const platform::AttributedText &text) {
    StyledText styled;
    styled.text_ = text.string();
    for (const auto &run : text.runs())
        styled.runs_.push_back({run.range,
                                run.attributes.bold ? Font::boldSystemFont(run.attributes.pointSize)
                                                    : Font::systemFont(run.attributes.pointSize),
                                {}});
    return styled;
}

// Ranges count UTF-16 units, not bytes, and the start is measured before text_ grows. Appending
// "abc" to "né" gives the range 2+3, although "né" is three bytes in UTF-8. Empty text adds no
// run.
void StyledText::append(const std::string &text, const Font &font, const ParagraphStyle &paragraph) {
    const size_t start = platform::utf16Length(text_);
    const size_t length = platform::utf16Length(text);
    text_ += text;
    if (length > 0)
        runs_.push_back({{start, length}, font, paragraph});
}

// Only weight and size survive: a font family and the paragraph style are lost, so going through
// fromAttributedText again yields system fonts.
platform::AttributedText StyledText::attributedText() const {
    std::vector<platform::AttributedRun> runs;
    for (const auto &run : runs_) {
        platform::TextAttributes attributes;
        attributes.bold = run.font.bold;
        attributes.pointSize = run.font.pointSize;
        runs.push_back({run.range, attributes});
    }
    return platform::AttributedText(text_, std::move(runs));
}

// Writes one bracket per run as start+length, font, size and alignment; indents and spacing appear
// only when they aren't 0. Five units of bold 17-point centred text read "[0+5 bold-system 17
// center]".
std::string StyledText::describeRuns() const {
    // Indexed by the alignment's integer value, so the order must match the enum.
    static constexpr const char *kAlignments[] = {"left", "center", "right", "justified", "natural"};
    std::string out;
    for (const auto &run : runs_) {
        const ParagraphStyle &p = run.paragraph;
        std::string font = run.font.familyName.empty() ? (run.font.bold ? "bold-system" : "system")
                                                       : "\"" + run.font.familyName + "\"";
        out += platform::format("[%zu+%zu %@ %g %s", run.range.location, run.range.length, font,
                                run.font.pointSize, kAlignments[static_cast<int>(p.alignment)]);
        if (p.firstLineHeadIndent != 0 || p.headIndent != 0 || p.tailIndent != 0)
            out += platform::format(" indents=%g/%g/%g", p.firstLineHeadIndent, p.headIndent, p.tailIndent);
        if (p.paragraphSpacing != 0)
            out += platform::format(" spacing=%g", p.paragraphSpacing);
        out += "]";
    }
    return out;
}

std::vector<DetectedLink> detectLinks(const std::string &text) {
    // Compares single bytes, which can't split a UTF-8 character, as its multi-byte sequences
    // contain no ASCII bytes.
    auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    std::vector<DetectedLink> links;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        size_t end = i;
        while (end < text.size() && !isSpace(text[end]))
            ++end;
        std::string word = text.substr(i, end - i);
        // Closing punctuation belongs to the sentence, not the link.
        while (!word.empty() && std::string_view(".,;:!?)\"'").find(word.back()) != std::string_view::npos)
            word.pop_back();
        const bool link = word.starts_with("http://") || word.starts_with("https://") ||
                          (word.starts_with("www.") && word.size() > 4);
        if (link && word.find("://") != word.size() - 3)
            links.push_back({{platform::utf16Length(text.substr(0, i)), platform::utf16Length(word)},
                             word.starts_with("www.") ? "http://" + word : word});
        // Goes on from the end of the untrimmed word, so the trimmed punctuation isn't scanned
        // again as a word.
        i = end;
    }
    return links;
}

} // namespace Panelry
