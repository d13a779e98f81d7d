// Styled text: a text and runs of font and paragraph style over it, as text views show it, built on
// foundation's attributed text (whose ranges count UTF-16 units, as text views measure).
//
// Invariants:
// - Runs cover the text from start to end without gaps or overlaps, in order.
// - Link detection finds "http://", "https://" and "www." words; each link is a UTF-16 range and
//   the text of that range.
#pragma once

#include <Panelry/controls.h>

#include <foundation/attributed_text.h>

#include <string>
#include <vector>

namespace Panelry {

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    double tailIndent = 0; // negative: from the trailing edge
    double paragraphSpacing = 0;
    bool operator==(const ParagraphStyle &) const = default;
};

struct StyledRun {
    platform::TextRange range;
    Font font;
    ParagraphStyle paragraph;
    bool operator==(const StyledRun &) const = default;
};

class StyledText {
public:
    StyledText() = default;
    // Every run of the attributed text in the system font of its size (bold kept).
    static StyledText fromAttributedText(const platform::AttributedText &text);

    // Appends a piece in one style (an empty piece adds no run).
    void append(const std::string &text, const Font &font, const ParagraphStyle &paragraph = {});

    const std::string &string() const { return text_; }
    const std::vector<StyledRun> &runs() const { return runs_; }
    // The text with its runs' point sizes and boldness, as foundation keeps attributed text.
    platform::AttributedText attributedText() const;
    // One "[start+length font size alignment indents spacing]" entry per run, for the dump.
    std::string describeRuns() const;

private:
    std::string text_;
    std::vector<StyledRun> runs_;
};

struct DetectedLink {
    platform::TextRange range;
    std::string url;
    bool operator==(const DetectedLink &) const = default;
};

std::vector<DetectedLink> detectLinks(const std::string &text);

// Data detector types of a text view (bit set).
inline constexpr unsigned kDataDetectorNone = 0;
inline constexpr unsigned kDataDetectorLink = 1 << 1;

} // namespace Panelry
