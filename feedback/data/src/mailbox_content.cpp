// Sorting mailbox items through their shared interface (stable, so equal keys keep their order).
#include <PlumoraData/mailbox_content.h>

#include <algorithm>
#include <compare>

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

std::weak_ordering compareByKey(const PLRMailboxContent &a, const PLRMailboxContent &b, const std::string &key) {
    if (key == "mailboxSortDate")
        return compareOptional(a.mailboxSortDate(), b.mailboxSortDate());
    if (key == "ID")
        return compareOptional(a.ID(), b.ID());
    if (key == "itemTitle")
        return compareOptional(std::optional(a.itemTitle()), std::optional(b.itemTitle()));
    if (key == "itemSubtitle")
        return compareOptional(std::optional(a.itemSubtitle()), std::optional(b.itemSubtitle()));
    if (key == "unread")
        return a.unread() <=> b.unread();
    return std::weak_ordering::equivalent;
}

} // namespace

void PLRSortMailboxItems(std::vector<PLRMailboxItem> &items, const std::vector<Stratyx::SortDescriptor> &descriptors) {
    if (descriptors.empty())
        return;
    std::stable_sort(items.begin(), items.end(), [&](const PLRMailboxItem &a, const PLRMailboxItem &b) {
        for (const auto &d : descriptors) {
            auto order = compareByKey(*a, *b, d.keyPath);
            if (order != 0)
                return d.ascending ? order < 0 : order > 0;
        }
        return false;
    });
}
