// Sorting mailbox items through their shared interface (stable, so equal keys keep their order).
#include <PlumoraData/mailbox_content.h>

#include <algorithm>
#include <compare>
#include <type_traits>
#include <variant>

namespace {

template <typename T> std::weak_ordering compareOptional(const std::optional<T> &a, const std::optional<T> &b) {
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

SortKey keyOf(const PLRMailboxContent &item, const std::string &key) {
    if (key == "mailboxSortDate")
        return item.mailboxSortDate();
    if (key == "ID")
        return item.ID();
    if (key == "itemTitle")
        return std::optional(item.itemTitle());
    if (key == "itemSubtitle")
        return std::optional(item.itemSubtitle());
    if (key == "unread")
        return item.unread();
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

} // namespace

void PLRSortMailboxItems(std::vector<PLRMailboxItem> &items, const std::vector<Stratyx::SortDescriptor> &descriptors) {
    if (descriptors.empty())
        return;
    struct Decorated {
        std::vector<SortKey> keys; // one per descriptor
        PLRMailboxItem item;
    };
    std::vector<Decorated> decorated;
    decorated.reserve(items.size());
    for (auto &item : items) {
        Decorated d{{}, std::move(item)};
        d.keys.reserve(descriptors.size());
        for (const auto &descriptor : descriptors)
            d.keys.push_back(keyOf(*d.item, descriptor.keyPath));
        decorated.push_back(std::move(d));
    }
    std::stable_sort(decorated.begin(), decorated.end(), [&](const Decorated &a, const Decorated &b) {
        for (size_t i = 0; i < descriptors.size(); ++i) {
            auto order = compareKeys(a.keys[i], b.keys[i]);
            if (order != 0)
                return descriptors[i].ascending ? order < 0 : order > 0;
        }
        return false;
    });
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = std::move(decorated[i].item);
}
