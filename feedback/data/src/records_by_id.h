// A table from remote identifiers to values in one open-addressed block, for the import's lookups of
// thousands of records by identifier: no allocation per entry, and a lookup touches one or two slots.
//
// Invariants: the block's size is a power of two and at most half full; entries are never removed, so
// a search stops at the first free slot.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace plr_detail {

template <typename V> class RecordsByID {
public:
    size_t size() const { return size_; }

    // The value for `id`, or nullptr.
    V *find(int64_t id) {
        if (slots_.empty())
            return nullptr;
        for (size_t i = home(id);; i = (i + 1) & (slots_.size() - 1)) {
            Slot &slot = slots_[i];
            if (!slot.used)
                return nullptr;
            if (slot.id == id)
                return &slot.value;
        }
    }

    // Adds `value` under `id` unless `id` is there already; answers whether it was added.
    bool emplace(int64_t id, V value) {
        if (2 * (size_ + 1) > slots_.size())
            grow();
        for (size_t i = home(id);; i = (i + 1) & (slots_.size() - 1)) {
            Slot &slot = slots_[i];
            if (slot.used && slot.id == id)
                return false;
            if (!slot.used) {
                slot = Slot{id, std::move(value), true};
                ++size_;
                return true;
            }
        }
    }

    void reserve(size_t entries) {
        if (2 * entries <= slots_.size())
            return;
        size_t slots = slots_.empty() ? 16 : slots_.size();
        while (2 * entries > slots)
            slots *= 2;
        rehash(slots);
    }

private:
    struct Slot {
        int64_t id = 0;
        V value{};
        bool used = false;
    };

    size_t home(int64_t id) const {
        auto x = static_cast<uint64_t>(id) * 0x9e3779b97f4a7c15ULL;
        return static_cast<size_t>(x ^ (x >> 32)) & (slots_.size() - 1);
    }

    void grow() { rehash(slots_.empty() ? 16 : 2 * slots_.size()); }

    void rehash(size_t slots) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(slots, Slot{});
        size_ = 0;
        for (Slot &slot : old)
            if (slot.used)
                emplace(slot.id, std::move(slot.value));
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

} // namespace plr_detail
