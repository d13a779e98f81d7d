// The elements of a JSON array that are dictionaries with an integer "id", without a node per
// element: the ids in the order each first appeared, and beside each the element that holds it last
// (a later duplicate wins). The pointers point into the array, which must outlive the result.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <vector>

namespace plr_detail {

struct JSONElementsByID {
    std::vector<int64_t> order;
    std::vector<const platform::Value *> elements; // by place in `order`
};

JSONElementsByID jsonElementsByID(const platform::Value &array);

} // namespace plr_detail
