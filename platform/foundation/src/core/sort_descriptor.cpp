// Sorting by key paths.
#include <foundation/sort_descriptor.h>

#include <foundation/text.h>

#include <algorithm>

namespace platform {

// Sorts values by the fields that key paths lead to. For each descriptor, compareWithDescriptors
// looks up both sides with valueForKeyPath, ranks them with compareValues and returns at the first
// difference, negated when the descriptor is descending. sortWithDescriptors feeds this to a
// stable sort, so elements that tie on all descriptors keep their order. A path that leads nowhere
// gives nullopt, which ranks before a present value.
std::optional<Value> valueForKeyPath(const Value &object, std::string_view keyPath) {
    if (keyPath.empty() || keyPath == "self")
        return object;
    const Value *at = &object;
    size_t start = 0;
    for (;;) {
        // The whole remaining path is tried as one key before it is split, so a key that itself
        // contains dots wins. For "a.b.c" the lookups are "a.b.c", then "a", then "b.c" inside
        // that.
        if (const Value *whole = at->find(keyPath.substr(start)))
            return *whole;
        const size_t dot = keyPath.find('.', start);
        if (dot == std::string_view::npos)
            return std::nullopt;
        at = at->find(keyPath.substr(start, dot - start));
        if (!at)
            return std::nullopt;
        start = dot + 1;
    }
}

namespace {

int compareValues(const std::optional<Value> &a, const std::optional<Value> &b, bool caseInsensitive) {
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    if (a->isNumber() && b->isNumber()) {
        const double x = *a->asDouble(), y = *b->asDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a->isText() && b->isText()) {
        auto order =
            compareText(*a->asText(), *b->asText(), caseInsensitive ? kCompareCaseInsensitive : kCompareNone);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    // Different kinds are ranked by enumerator value, so reordering the kinds changes sort
    // results.
    if (a->kind() != b->kind())
        return static_cast<int>(a->kind()) < static_cast<int>(b->kind()) ? -1 : 1;
    if (a->isBoolean())
        return static_cast<int>(*a->asBool()) - static_cast<int>(*b->asBool());
    if (a->isDate())
        return compareValues(Value(a->asDate()->secondsSinceReferenceDate),
                             Value(b->asDate()->secondsSinceReferenceDate), false);
    // Values of one kind that has no order here tie, which leaves the decision to the next
    // descriptor.
    return 0;
}

} // namespace

int compareWithDescriptors(const Value &a, const Value &b, const std::vector<SortDescriptor> &descriptors) {
    for (const auto &d : descriptors) {
        int order =
            compareValues(valueForKeyPath(a, d.keyPath), valueForKeyPath(b, d.keyPath), d.caseInsensitive);
        if (order != 0)
            return d.ascending ? order : -order;
    }
    return 0;
}

void sortWithDescriptors(std::vector<Value> &values, const std::vector<SortDescriptor> &descriptors) {
    std::stable_sort(values.begin(), values.end(), [&](const Value &a, const Value &b) {
        return compareWithDescriptors(a, b, descriptors) < 0;
    });
}

} // namespace platform
