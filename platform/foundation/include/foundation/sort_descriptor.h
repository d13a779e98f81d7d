// Sort descriptors over key paths of values, and the key-path reading they and predicates share.
//
// Invariants: values of one kind compare by their content (numbers numerically, texts in UTF-16
// order, or case-insensitively when asked); values of different kinds, and absent values (first),
// order by kind; sorting is stable, so equal items keep their order.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The value at a key path of a dictionary ("a.b" goes down through "a"; a whole key holding dots,
// such as "user.tags", is taken first); "self" or an empty path is the value itself.
std::optional<Value> valueForKeyPath(const Value &object, std::string_view keyPath);

struct SortDescriptor {
    std::string keyPath;
    bool ascending = true;
    bool caseInsensitive = false;
};

// Negative, zero or positive as `a` sorts before, with or after `b` under the descriptors in turn.
int compareWithDescriptors(const Value &a, const Value &b, const std::vector<SortDescriptor> &descriptors);
void sortWithDescriptors(std::vector<Value> &values, const std::vector<SortDescriptor> &descriptors);

} // namespace platform
