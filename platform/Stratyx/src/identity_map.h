// One entity's registered objects by identity (a row, or the core of a temporary identifier), in one
// open-addressed block: registering, finding and walking an import's thousands of objects touch no
// allocation per entry and walk memory in order.
//
// Invariants: the block's size is a power of two and at most half full; every entry sits in the first
// free slot at or after its home slot (linear probing, erase shifts later entries back), so a search
// stops at the first free slot. The key {0, nullptr} marks a free slot and is never registered.
#pragma once

#include <Stratyx/managed_object.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Stratyx::detail {

struct IdentityKey {
    int64_t row = 0;
    const void *temporary = nullptr;
    bool operator==(const IdentityKey &) const = default;
    bool free() const { return row == 0 && temporary == nullptr; }
};

class IdentityMap {
public:
    struct Entry {
        IdentityKey key;
        std::weak_ptr<ManagedObject> object;
    };

    size_t size() const { return size_; }

    // The entry's object, or nullptr.
    std::weak_ptr<ManagedObject> *find(const IdentityKey &key) {
        if (slots_.empty())
            return nullptr;
        for (size_t i = home(key);; i = next(i)) {
            Entry &entry = slots_[i];
            if (entry.key == key)
                return &entry.object;
            if (entry.key.free())
                return nullptr;
        }
    }

    // Registers `object` under `key`, replacing what was there. A full block first drops the entries
    // whose object is gone, then grows for what lives.
    void assign(const IdentityKey &key, std::weak_ptr<ManagedObject> object) {
        if (2 * (size_ + 1) > slots_.size())
            makeRoom();
        for (size_t i = home(key);; i = next(i)) {
            Entry &entry = slots_[i];
            if (entry.key == key) {
                entry.object = std::move(object);
                return;
            }
            if (entry.key.free()) {
                entry.key = key;
                entry.object = std::move(object);
                ++size_;
                return;
            }
        }
    }

    bool erase(const IdentityKey &key) {
        if (slots_.empty())
            return false;
        size_t hole = home(key);
        for (;; hole = next(hole)) {
            if (slots_[hole].key == key)
                break;
            if (slots_[hole].key.free())
                return false;
        }
        // Later entries of the same run move back into the hole when their home lets them.
        for (size_t i = next(hole);; i = next(i)) {
            Entry &entry = slots_[i];
            if (entry.key.free())
                break;
            const size_t wanted = home(entry.key);
            const bool reachable =
                hole <= i ? (wanted <= hole || wanted > i) : (wanted <= hole && wanted > i);
            if (reachable) {
                slots_[hole] = std::move(entry);
                hole = i;
            }
        }
        slots_[hole] = Entry{};
        --size_;
        return true;
    }

    // Calls f(key, weak) for every entry.
    template <typename F> void forEach(F &&f) const {
        for (const Entry &entry : slots_)
            if (!entry.key.free())
                f(entry.key, entry.object);
    }

    // Room for `entries` without growing.
    void reserve(size_t entries) {
        if (2 * entries > slots_.size())
            rebuild(capacityFor(entries), false);
    }

    void clear() {
        slots_.clear();
        size_ = 0;
    }

private:
    static size_t capacityFor(size_t entries) {
        size_t capacity = 16;
        while (capacity < 2 * entries)
            capacity *= 2;
        return capacity;
    }
    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }
    // A row is its own home: rows are dense and mostly registered in order, so neighbouring rows sit
    // in neighbouring slots, and a walk over the block meets objects in row order (the order they
    // were made in, and sit in memory in).
    size_t home(const IdentityKey &key) const {
        if (!key.temporary)
            return static_cast<size_t>(key.row) & (slots_.size() - 1);
        const auto pointer = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key.temporary));
        return static_cast<size_t>(mix(static_cast<uint64_t>(key.row) ^ (pointer * 0x9e3779b97f4a7c15ULL))) &
               (slots_.size() - 1);
    }
    size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

    // Room for as many entries again as have a living object (finding out visits every object, which
    // a block filled up pays for).
    void makeRoom() {
        size_t live = 0;
        for (const Entry &entry : slots_)
            live += !entry.key.free() && !entry.object.expired();
        rebuild(capacityFor(2 * (live + 1)), true);
    }

    // Moves the entries (only those whose object lives, when `sweeping`) into a block of `capacity`
    // slots.
    void rebuild(size_t capacity, bool sweeping) {
        std::vector<Entry> old = std::move(slots_);
        slots_.assign(capacity, Entry{});
        size_ = 0;
        for (Entry &entry : old)
            if (!entry.key.free() && !(sweeping && entry.object.expired()))
                assign(entry.key, std::move(entry.object));
    }

    std::vector<Entry> slots_;
    size_t size_ = 0;
};

} // namespace Stratyx::detail
