// Sorting mailbox items through their shared interface (stable, so equal keys keep their order).
#include <PlumoraData/mailbox_content.h>

#include <algorithm>
#include <compare>
#include <numeric>
#include <type_traits>
#include <variant>

namespace {

template <typename T>
std::weak_ordering compareOptional(const std::optional<T> &a, const std::optional<T> &b) {
    if (!a || !b)
        return static_cast<bool>(a) <=> static_cast<bool>(b);
    if (*a < *b)
        return std::weak_ordering::less;
    if (*b < *a)
        return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// One item's value for one key, read once per sort: the accessors go through the store, and a
// sort compares each item many times.
using SortKey = std::variant<std::monostate, std::optional<platform::Date>, std::optional<int64_t>,
                             std::optional<std::string>, bool>;

enum class KeyKind { SortDate, ID, Title, Subtitle, Unread, Other };

KeyKind kindOf(const std::string &key) {
    if (key == "mailboxSortDate")
        return KeyKind::SortDate;
    if (key == "ID")
        return KeyKind::ID;
    if (key == "itemTitle")
        return KeyKind::Title;
    if (key == "itemSubtitle")
        return KeyKind::Subtitle;
    if (key == "unread")
        return KeyKind::Unread;
    return KeyKind::Other;
}

SortKey keyOf(const PLRMailboxContent &item, KeyKind kind) {
    switch (kind) {
    case KeyKind::SortDate:
        return item.mailboxSortDate();
    case KeyKind::ID:
        return item.ID();
    case KeyKind::Title:
        return std::optional(item.itemTitle());
    case KeyKind::Subtitle:
        return std::optional(item.itemSubtitle());
    case KeyKind::Unread:
        return item.unread();
    case KeyKind::Other:
        break;
    }
    return std::monostate{};
}

std::weak_ordering compareKeys(const SortKey &a, const SortKey &b) {
    return std::visit(
        [&](const auto &left) -> std::weak_ordering {
            using T = std::decay_t<decltype(left)>;
            const T &right = std::get<T>(b);
            if constexpr (std::is_same_v<T, std::monostate>)
                return std::weak_ordering::equivalent;
            else if constexpr (std::is_same_v<T, bool>)
                return left <=> right;
            else
                return compareOptional(left, right);
        },
        a);
}

// Stable-sorts order[first, last) by key `level` and then each run of equal keys by the levels after
// it, which is the lexicographic order. Each level sorts its keys moved next to their item numbers,
// so the merges walk memory in order instead of jumping through a table of 50,000 rows.
void sortLevel(std::vector<size_t> &order, size_t first, size_t last, size_t level,
               std::vector<SortKey> &keys, const std::vector<Stratyx::SortDescriptor> &descriptors) {
    const size_t width = descriptors.size();
    if (last - first < 2 || level == width)
        return;
    std::vector<std::pair<SortKey, size_t>> entries;
    entries.reserve(last - first);
    for (size_t i = first; i < last; ++i)
        entries.emplace_back(std::move(keys[order[i] * width + level]), order[i]);
    const bool ascending = descriptors[level].ascending;
    std::stable_sort(entries.begin(), entries.end(), [&](const auto &a, const auto &b) {
        auto comparison = compareKeys(a.first, b.first);
        return ascending ? comparison < 0 : comparison > 0;
    });
    for (size_t i = 0; i < entries.size(); ++i)
        order[first + i] = entries[i].second;
    for (size_t run = 0; run < entries.size();) {
        size_t end = run + 1;
        while (end < entries.size() && compareKeys(entries[run].first, entries[end].first) == 0)
            ++end;
        sortLevel(order, first + run, first + end, level + 1, keys, descriptors);
        run = end;
    }
}

} // namespace

void PLRSortMailboxItems(std::vector<PLRMailboxItem> &items,
                         const std::vector<Stratyx::SortDescriptor> &descriptors) {
    if (descriptors.empty())
        return;
    std::vector<KeyKind> kinds;
    for (const auto &descriptor : descriptors)
        kinds.push_back(kindOf(descriptor.keyPath));
    // Every key is read once, up front, into a table with a row per item.
    std::vector<SortKey> keys;
    keys.reserve(items.size() * kinds.size());
    for (const auto &item : items)
        for (KeyKind kind : kinds)
            keys.push_back(keyOf(*item, kind));
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    sortLevel(order, 0, order.size(), 0, keys, descriptors);
    std::vector<PLRMailboxItem> sorted;
    sorted.reserve(items.size());
    for (size_t i : order)
        sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}
