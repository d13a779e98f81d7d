// A map from text keys, kept as one block of entries in key order: what Value uses for its
// dictionaries. Readers build many small dictionaries, and one block per dictionary costs far less
// than one tree node per entry, both to build and to walk.
//
// It answers the std::map calls the code base makes, entries included (std::pair<const std::string,
// V>), with one difference: inserting or erasing shifts later entries, so references and iterators
// into it are only good until the next insert or erase. Keys compare as bytes, which for UTF-8 text
// is code-point order.
//
// Entries have a const key, so they cannot be assigned: they move by being destroyed and built again
// in place (which moves the value and copies the key), and the block grows by hand, because
// std::vector would copy whole values when it grows a block of entries whose move may throw.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

template <class V> class SortedMap {
public:
    using key_type = std::string;
    using mapped_type = V;
    using value_type = std::pair<const std::string, V>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using key_compare = std::less<>;
    using reference = value_type &;
    using const_reference = const value_type &;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using reverse_iterator = typename std::vector<value_type>::reverse_iterator;
    using const_reverse_iterator = typename std::vector<value_type>::const_reverse_iterator;
    // Entries a reader gathers in text order before they become a map (see fromEntries).
    using Entries = std::vector<std::pair<std::string, V>>;

    SortedMap() = default;
    SortedMap(const SortedMap &) = default;
    SortedMap(SortedMap &&) noexcept = default;
    SortedMap &operator=(const SortedMap &other) {
        if (this != &other) {
            SortedMap copy(other);
            swap(copy);
        }
        return *this;
    }
    SortedMap &operator=(SortedMap &&other) noexcept {
        entries_.swap(other.entries_);
        other.clear();
        return *this;
    }
    SortedMap(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }
    // Of entries with equal keys the first is kept, as std::map does.
    template <class InputIt> SortedMap(InputIt first, InputIt last) { insert(first, last); }

    // Takes entries in any order; of entries with equal keys the LAST is kept (a reader's rule for
    // repeated keys). Leaves `entries` empty with its capacity, for the next dictionary.
    static SortedMap fromEntries(Entries &entries) {
        auto byKey = [](const auto &a, const auto &b) { return a.first < b.first; };
        bool ordered = std::adjacent_find(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
                           return !(a.first < b.first);
                       }) == entries.end();
        if (!ordered) {
            // Objects are mostly small, and an insertion sort is stable without a buffer of its own.
            if (entries.size() <= 32)
                insertionSort(entries);
            else
                std::stable_sort(entries.begin(), entries.end(), byKey);
            auto out = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (std::next(it) != entries.end() && std::next(it)->first == it->first)
                    continue;
                if (out != it)
                    *out = std::move(*it);
                ++out;
            }
            entries.erase(out, entries.end());
        }
        SortedMap map;
        map.entries_.reserve(entries.size());
        for (auto &entry : entries)
            map.entries_.emplace_back(std::move(entry));
        entries.clear();
        return map;
    }

    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_iterator cbegin() const noexcept { return entries_.cbegin(); }
    const_iterator cend() const noexcept { return entries_.cend(); }
    reverse_iterator rbegin() noexcept { return entries_.rbegin(); }
    reverse_iterator rend() noexcept { return entries_.rend(); }
    const_reverse_iterator rbegin() const noexcept { return entries_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return entries_.rend(); }
    const_reverse_iterator crbegin() const noexcept { return entries_.crbegin(); }
    const_reverse_iterator crend() const noexcept { return entries_.crend(); }

    bool empty() const noexcept { return entries_.empty(); }
    size_type size() const noexcept { return entries_.size(); }
    size_type max_size() const noexcept { return entries_.max_size(); }
    void reserve(size_type n) {
        if (n > entries_.capacity())
            regrow(n);
    }
    void clear() noexcept { entries_.clear(); }
    void swap(SortedMap &other) noexcept { entries_.swap(other.entries_); }
    friend void swap(SortedMap &a, SortedMap &b) noexcept { a.swap(b); }
    key_compare key_comp() const { return {}; }

    template <class K> iterator lower_bound(const K &key) {
        return std::lower_bound(begin(), end(), key, KeyBefore{});
    }
    template <class K> const_iterator lower_bound(const K &key) const {
        return std::lower_bound(begin(), end(), key, KeyBefore{});
    }
    template <class K> iterator upper_bound(const K &key) {
        return std::upper_bound(begin(), end(), key, KeyAfter{});
    }
    template <class K> const_iterator upper_bound(const K &key) const {
        return std::upper_bound(begin(), end(), key, KeyAfter{});
    }
    template <class K> iterator find(const K &key) {
        auto it = lower_bound(key);
        return it != end() && !key_compare{}(key, it->first) ? it : end();
    }
    template <class K> const_iterator find(const K &key) const {
        auto it = lower_bound(key);
        return it != end() && !key_compare{}(key, it->first) ? it : end();
    }
    template <class K> std::pair<iterator, iterator> equal_range(const K &key) {
        auto it = find(key);
        return {it, it == end() ? it : std::next(it)};
    }
    template <class K> std::pair<const_iterator, const_iterator> equal_range(const K &key) const {
        auto it = find(key);
        return {it, it == end() ? it : std::next(it)};
    }
    template <class K> size_type count(const K &key) const { return find(key) == end() ? 0 : 1; }
    template <class K> bool contains(const K &key) const { return find(key) != end(); }

    V &at(const key_type &key) {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("SortedMap::at: no such key");
        return it->second;
    }
    const V &at(const key_type &key) const {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("SortedMap::at: no such key");
        return it->second;
    }
    V &operator[](const key_type &key) { return try_emplace(key).first->second; }
    V &operator[](key_type &&key) { return try_emplace(std::move(key)).first->second; }

    template <class... Args> std::pair<iterator, bool> try_emplace(const key_type &key, Args &&...args) {
        return tryEmplace(cend(), key, std::forward<Args>(args)...);
    }
    template <class... Args> std::pair<iterator, bool> try_emplace(key_type &&key, Args &&...args) {
        return tryEmplace(cend(), std::move(key), std::forward<Args>(args)...);
    }
    template <class... Args> iterator try_emplace(const_iterator hint, const key_type &key, Args &&...args) {
        return tryEmplace(hint, key, std::forward<Args>(args)...).first;
    }
    template <class... Args> iterator try_emplace(const_iterator hint, key_type &&key, Args &&...args) {
        return tryEmplace(hint, std::move(key), std::forward<Args>(args)...).first;
    }

    // Adds an entry whose key sorts after every key here, which the caller knows (a reader that has
    // put its keys in order); checked only in debug builds.
    template <class... Args> V &appendInOrder(key_type &&key, Args &&...args) {
        assert(empty() || entries_.back().first < key);
        if (entries_.size() == entries_.capacity())
            regrow(std::max<size_t>(4, 2 * entries_.capacity()));
        return entries_
            .emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...))
            .second;
    }

    template <class M> std::pair<iterator, bool> insert_or_assign(const key_type &key, M &&value) {
        return assign(tryEmplace(cend(), key, std::forward<M>(value)), std::forward<M>(value));
    }
    template <class M> std::pair<iterator, bool> insert_or_assign(key_type &&key, M &&value) {
        return assign(tryEmplace(cend(), std::move(key), std::forward<M>(value)), std::forward<M>(value));
    }
    template <class M> iterator insert_or_assign(const_iterator hint, const key_type &key, M &&value) {
        return assign(tryEmplace(hint, key, std::forward<M>(value)), std::forward<M>(value)).first;
    }
    template <class M> iterator insert_or_assign(const_iterator hint, key_type &&key, M &&value) {
        return assign(tryEmplace(hint, std::move(key), std::forward<M>(value)), std::forward<M>(value)).first;
    }

    std::pair<iterator, bool> insert(const value_type &entry) {
        return try_emplace(entry.first, entry.second);
    }
    std::pair<iterator, bool> insert(value_type &&entry) {
        return try_emplace(entry.first, std::move(entry.second));
    }
    template <class P>
    requires std::is_constructible_v<value_type, P &&> std::pair<iterator, bool> insert(P &&entry) {
        std::pair<std::string, V> made(std::forward<P>(entry));
        return try_emplace(std::move(made.first), std::move(made.second));
    }
    iterator insert(const_iterator hint, const value_type &entry) {
        return try_emplace(hint, entry.first, entry.second);
    }
    iterator insert(const_iterator hint, value_type &&entry) {
        return try_emplace(hint, entry.first, std::move(entry.second));
    }
    // Of entries with equal keys, one already here is kept, else the first of the range.
    template <class InputIt> void insert(InputIt first, InputIt last) {
        Entries all;
        for (auto &entry : entries_)
            all.emplace_back(entry.first, std::move(entry.second));
        size_t old = all.size();
        for (; first != last; ++first)
            all.emplace_back(*first);
        auto added = all.begin() + static_cast<difference_type>(old);
        auto byKey = [](const auto &a, const auto &b) { return a.first < b.first; };
        std::stable_sort(added, all.end(), byKey);
        std::inplace_merge(all.begin(), added, all.end(), byKey);
        all.erase(std::unique(all.begin(), all.end(),
                              [](const auto &a, const auto &b) { return a.first == b.first; }),
                  all.end());
        *this = fromEntries(all);
    }
    void insert(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }
    template <class... Args> std::pair<iterator, bool> emplace(Args &&...args) {
        return insert(std::pair<std::string, V>(std::forward<Args>(args)...));
    }
    template <class... Args> iterator emplace_hint(const_iterator hint, Args &&...args) {
        std::pair<std::string, V> made(std::forward<Args>(args)...);
        return try_emplace(hint, std::move(made.first), std::move(made.second));
    }

    iterator erase(const_iterator first, const_iterator last) {
        size_t at = static_cast<size_t>(first - cbegin());
        size_t gap = static_cast<size_t>(last - first);
        if (gap == 0)
            return begin() + static_cast<difference_type>(at);
        for (size_t i = at; i + gap < entries_.size(); ++i)
            rebuild(i, std::move(entries_[i + gap]));
        for (size_t i = 0; i < gap; ++i)
            entries_.pop_back();
        return begin() + static_cast<difference_type>(at);
    }
    iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator pos) { return erase(const_iterator(pos)); }
    size_type erase(const key_type &key) {
        auto it = find(key);
        if (it == end())
            return 0;
        erase(it);
        return 1;
    }

    friend bool operator==(const SortedMap &a, const SortedMap &b) { return a.entries_ == b.entries_; }

private:
    struct KeyBefore {
        template <class K> bool operator()(const value_type &entry, const K &key) const {
            return key_compare{}(entry.first, key);
        }
    };
    struct KeyAfter {
        template <class K> bool operator()(const K &key, const value_type &entry) const {
            return key_compare{}(key, entry.first);
        }
    };

    // Where `key` goes, found from the hint when the hint is right (appending in key order is the
    // common case), else by search; answers the entry and whether it was added.
    template <class Key, class... Args>
    std::pair<iterator, bool> tryEmplace(const_iterator hint, Key &&key, Args &&...args) {
        size_t at = static_cast<size_t>(hint - cbegin());
        bool hintFits =
            (at == size() || key < entries_[at].first) && (at == 0 || entries_[at - 1].first < key);
        if (!hintFits) {
            auto found = lower_bound(key);
            if (found != end() && found->first == key)
                return {found, false};
            at = static_cast<size_t>(found - begin());
        }
        if (entries_.size() == entries_.capacity())
            regrow(std::max<size_t>(4, 2 * entries_.capacity()));
        if (at == entries_.size()) {
            entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                                  std::forward_as_tuple(std::forward<Args>(args)...));
            return {std::prev(end()), true};
        }
        // Built before any entry shifts, so a throwing constructor leaves the map as it was.
        value_type made(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
        entries_.emplace_back(std::move(entries_.back()));
        for (size_t i = entries_.size() - 2; i > at; --i)
            rebuild(i, std::move(entries_[i - 1]));
        rebuild(at, std::move(made));
        return {begin() + static_cast<difference_type>(at), true};
    }

    static void insertionSort(Entries &entries) {
        for (size_t i = 1; i < entries.size(); ++i) {
            if (!(entries[i].first < entries[i - 1].first))
                continue;
            auto moving = std::move(entries[i]);
            size_t j = i;
            for (; j > 0 && moving.first < entries[j - 1].first; --j)
                entries[j] = std::move(entries[j - 1]);
            entries[j] = std::move(moving);
        }
    }

    // The value of insert_or_assign goes in once: tryEmplace moved it in when it added the entry.
    template <class M> static std::pair<iterator, bool> assign(std::pair<iterator, bool> placed, M &&value) {
        if (!placed.second)
            placed.first->second = std::forward<M>(value);
        return placed;
    }

    // Replaces entry i by one built from `from`. Copying a key can only fail for want of memory,
    // where a half-shifted block could not be mended, so that ends the program.
    void rebuild(size_t i, value_type &&from) noexcept {
        std::destroy_at(&entries_[i]);
        std::construct_at(&entries_[i], std::move(from));
    }

    void regrow(size_t capacity) {
        std::vector<value_type> bigger;
        bigger.reserve(capacity);
        for (auto &entry : entries_)
            bigger.emplace_back(std::move(entry));
        entries_.swap(bigger);
    }

    std::vector<value_type> entries_;
};

} // namespace platform
