// Method signatures as the runtime writes them: the result code, then one code per argument.
// Codes: "v" no result, "@" object, "#" class, ":" selector, "c" boolean, "i" integer, "I" unsigned
// integer, "q" and "Q" 64-bit integers, "f" single float, "d" double, "*" C string, "?" block or
// function, and the structures "{Point}", "{Size}", "{Rect}", "{Insets}", "{Range}".
//
// Invariants: parsing reads only the text given; any unknown code, unclosed structure or empty text
// is an error naming the offset, never a partial signature.
#pragma once

#include <foundation/result.h>

#include <string>
#include <string_view>
#include <vector>

namespace axrt {

// The codes of a signature text ("v@{Rect}" -> {"v", "@", "{Rect}"}).
platform::Result<std::vector<std::string>> parseSignature(std::string_view text);

// The text of a list of codes (the inverse of parseSignature for valid codes).
std::string joinSignature(const std::vector<std::string> &codes);

// Whether a method of this signature fits a selector: as many argument codes as the selector's
// colons, and a result code first.
bool signatureFitsSelector(std::string_view signature, std::string_view selector);

} // namespace axrt
