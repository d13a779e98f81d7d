// Attributed text: a text and the runs of character attributes over it, read from rich text (RTF).
//
// Invariants:
// - Runs cover the text from start to end without gaps or overlaps; ranges count UTF-16 units, as
//   text views measure.
// - Reading never fails halfway: a document that is not rich text, is cut off, or nests too deeply
//   is an error, and the caller shows nothing.
// - Only text and character formatting are read: pictures, objects, fields' instructions and other
//   hidden destinations are skipped.
#pragma once

#include <foundation/result.h>
#include <foundation/text.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct TextAttributes {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    double pointSize = 12;
    std::optional<uint32_t> color; // 0xRRGGBB from the document's colour table
    bool operator==(const TextAttributes &) const = default;
};

struct AttributedRun {
    TextRange range; // UTF-16 units
    TextAttributes attributes;
    bool operator==(const AttributedRun &) const = default;
};

class AttributedText {
public:
    AttributedText() = default;
    AttributedText(std::string text, std::vector<AttributedRun> runs)
        : text_(std::move(text)), runs_(std::move(runs)) {}

    // Rich text; bytes outside escapes are read as UTF-8 (invalid sequences as Windows-1252), "\'hh"
    // escapes as Windows-1252, "\uN" as UTF-16 units.
    static Result<AttributedText> fromRTF(const Data &document);

    const std::string &string() const { return text_; }
    const std::vector<AttributedRun> &runs() const { return runs_; }
    size_t length() const { return utf16Length(text_); }

private:
    std::string text_;
    std::vector<AttributedRun> runs_;
};

} // namespace platform
