// The two ways json::read works, declared apart so tests and fuzzing can hold them against each
// other. read() tries the fast reader and hands the stepwise reader every text the fast one does not
// take; both must answer the same Value for every text the fast one takes.
#pragma once

#include <foundation/json.h>

#include <optional>
#include <string_view>

namespace platform::json::readers {

// simdjson's DOM, then one walk over it. Answers none for every text it does not take as it is: each
// error (the stepwise reader words it), a byte-order mark, a number beyond 64-bit integers, nesting
// beyond its own limit or maxDepth, a bare scalar without allowFragments.
std::optional<Value> fast(std::string_view text, const ReadOptions &options);

// nlohmann-json's SAX events, building the tree as they come; the reader of record for every error.
Result<Value> stepwise(std::string_view text, const ReadOptions &options);

// The same tree to the bit: kinds equal, reals equal in their bits (so -0 is not 0), keys in order.
bool identical(const Value &a, const Value &b);

} // namespace platform::json::readers
