// Binary property-list reader ("bplist00"), shared by the plain and the holding read.
//
// Invariants: every offset, count and object reference is checked against the file before it is
// used, with overflow-safe arithmetic, so a hostile file gives an Error and never an out-of-bounds
// read. A reference back to an object still being read is a cycle and is refused; nesting beyond 512
// levels is refused. Objects shared by several references are copied into the tree, so the total
// decoded size is budgeted against the file size: a small file cannot expand into gigabytes.
//
// Held bytes: a receiver may keep one range of the file apart (read straight into its own buffer),
// with the file's copy of it left as a gap. The holding reader checks every read of the file's bytes
// (trailer, offset table, markers, counts, scalars, text, references, data) against that range before
// it happens, so the gap is never read: the one data object whose contents are exactly the range,
// met the first time, takes the held buffer over; any other reach stops the read, the buffer is given
// back, and the caller copies it into the gap and reads as usual. Up to the point it stops, the holding
// read does exactly what the plain read does, so its value or error is the plain read's. The plain
// reader is the same code with the checks compiled out.
#pragma once

#include "plist_binary.h"

#include "format_errors.h"

#include <foundation/text.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

// Shared by the plain reader (plist_binary_reader.cpp) and the holding one
// (plist_binary_holding_reader.cpp), each instantiated in its own file so that the plain reader
// compiles exactly as it would alone.
namespace platform::plist::binary::reading {

using formats::readError;

inline constexpr size_t kTrailerSize = 32;

struct Trailer {
    unsigned offsetSize;
    unsigned refSize;
    uint64_t objectCount;
    uint64_t topObject;
    uint64_t tableOffset;
};

// Moves the buffer that starts at `bytes` out of `value`'s tree back into `held`; false if absent.
bool giveBack(Value &value, const uint8_t *bytes, Data &held);

template <bool kHolding> class Reader {
public:
    Reader(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}
    Reader(const uint8_t *bytes, size_t size, Data &held, size_t heldAt)
        : bytes_(bytes), size_(size), held_(&held), heldAt_(heldAt), heldEnd_(heldAt + held.size()),
          heldStart_(held.data()) {}

    // Whether the read stopped at the held range; the held buffer is then back in its place.
    bool reachedHeld() const { return reachedHeld_; }

    Result<Value> read() {
        Value root;
        bool ok = readRoot(root);
        if constexpr (kHolding) {
            if (reachedHeld_ && taken_)
                giveBack(root, heldStart_, *held_);
        }
        if (!ok)
            return std::move(*error_);
        return root;
    }

private:
    bool readRoot(Value &root) {
        if (!readTrailer())
            return false;
        inProgress_.assign(trailer_.objectCount, false);
        // A tree has one node per reference plus the root; sharing may repeat some, within reason.
        uint64_t referenceSlots = (trailer_.tableOffset - kMagicSize) / trailer_.refSize;
        nodeBudget_ = 4 * referenceSlots + 16;
        byteBudget_ = 64 * static_cast<uint64_t>(size_) + (64u << 20);
        return readObject(trailer_.topObject, 0, root);
    }

    // The recursion reports failure as false with the reason in error_, and writes values in place:
    // a Result per object (with its Error alternative) costs more than the decoding itself.
    bool fail(std::string reason) {
        error_ = readError(std::move(reason));
        return false;
    }

    uint64_t bigEndian(size_t pos, unsigned width) const {
        if (width == 1)
            return bytes_[pos];
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i)
            v = (v << 8) | bytes_[pos + i];
        return v;
    }

    bool readTrailer() {
        constexpr const char *kNoHeader = "binary property list is too short or lacks its header";
        if (size_ < kMagicSize + 1 + kTrailerSize)
            return fail(kNoHeader);
        size_t t = size_ - kTrailerSize;
        if (touchesHeld(0, kMagicSize) || touchesHeld(t, kTrailerSize))
            return stopAtHeld();
        if (std::memcmp(bytes_, kMagic, kMagicSize) != 0)
            return fail(kNoHeader);
        trailer_.offsetSize = bytes_[t + 6];
        trailer_.refSize = bytes_[t + 7];
        trailer_.objectCount = bigEndian(t + 8, 8);
        trailer_.topObject = bigEndian(t + 16, 8);
        trailer_.tableOffset = bigEndian(t + 24, 8);
        const Trailer &tr = trailer_;
        if (tr.offsetSize < 1 || tr.offsetSize > 8 || tr.refSize < 1 || tr.refSize > 8)
            return fail("binary property-list trailer has a bad offset or reference size");
        if (tr.objectCount == 0 || tr.topObject >= tr.objectCount)
            return fail("binary property-list trailer has a bad object count or top object");
        if (tr.tableOffset < kMagicSize + 1 || tr.tableOffset > t)
            return fail("binary property-list offset table lies outside the file");
        // The offset table must fit between its start and the trailer.
        if (tr.objectCount > (t - tr.tableOffset) / tr.offsetSize)
            return fail("binary property-list offset table is larger than the file");
        if (tr.refSize < 8 && tr.objectCount - 1 > (uint64_t{1} << (8 * tr.refSize)) - 1)
            return fail("binary property-list references cannot reach every object");
        // The offset table is checked whole, here, so that offsetOf() need not.
        if (touchesHeld(tr.tableOffset, t - tr.tableOffset))
            return stopAtHeld();
        return true;
    }

    bool offsetOf(uint64_t index, size_t &offset) {
        uint64_t o = bigEndian(trailer_.tableOffset + index * trailer_.offsetSize, trailer_.offsetSize);
        if (o < kMagicSize || o >= trailer_.tableOffset)
            return fail("binary property-list object offset is out of range");
        offset = static_cast<size_t>(o);
        return true;
    }

    // Whether `length` bytes from `pos` lie inside the object area.
    bool fits(size_t pos, uint64_t length) const {
        return pos <= trailer_.tableOffset && length <= trailer_.tableOffset - pos;
    }
    bool overrun() { return fail("binary property-list object runs past the object area"); }

    // Whether reading `length` bytes from `pos` would reach into the held range. Callers check
    // bounds first, so `pos + length` cannot overflow.
    bool touchesHeld(size_t pos, uint64_t length) const {
        if constexpr (kHolding)
            return pos < heldEnd_ && pos + length > heldAt_;
        return false;
    }
    bool stopAtHeld() {
        reachedHeld_ = true;
        return fail("binary property list reaches into its held bytes");
    }

    bool spend(uint64_t bytes) {
        if (nodeBudget_ == 0 || bytes > byteBudget_)
            return fail("binary property list expands beyond any plausible size");
        --nodeBudget_;
        byteBudget_ -= bytes;
        return true;
    }

    // The count of a data, text or collection object: in the marker, or in an integer object after it.
    bool readCount(size_t &pos, uint8_t info, uint64_t &count) {
        ++pos;
        if (info != 0xF) {
            count = info;
            return true;
        }
        if (!fits(pos, 1))
            return overrun();
        if (touchesHeld(pos, 1))
            return stopAtHeld();
        uint8_t marker = bytes_[pos];
        if ((marker >> 4) != 0x1 || (marker & 0xF) > 3)
            return fail("binary property-list count is not a small integer");
        unsigned width = 1u << (marker & 0xF);
        if (!fits(pos + 1, width))
            return overrun();
        if (touchesHeld(pos + 1, width))
            return stopAtHeld();
        count = bigEndian(pos + 1, width);
        pos += 1 + width;
        if (count > trailer_.tableOffset)
            return fail("binary property-list count exceeds the file");
        return true;
    }

    bool readInteger(size_t pos, uint8_t info, Value &out) {
        if (info > 4)
            return fail("binary property-list integer has a bad width");
        unsigned width = 1u << info;
        if (!fits(pos + 1, width))
            return overrun();
        if (touchesHeld(pos + 1, width))
            return stopAtHeld();
        if (width <= 8) {
            // 1, 2 and 4 bytes are unsigned, 8 bytes signed; all fit the signed kind.
            out = Value(static_cast<int64_t>(bigEndian(pos + 1, width)));
            return true;
        }
        uint64_t high = bigEndian(pos + 1, 8), low = bigEndian(pos + 9, 8);
        if (high == 0)
            out = Value::unsignedInteger(low);
        else if (high == ~uint64_t{0} && (low >> 63) != 0)
            out = Value(static_cast<int64_t>(low));
        else
            return fail("binary property-list integer does not fit 64 bits");
        return true;
    }

    bool readReal(size_t pos, uint8_t info, double &out) {
        if (info == 2 && fits(pos + 1, 4)) {
            if (touchesHeld(pos + 1, 4))
                return stopAtHeld();
            out = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bigEndian(pos + 1, 4))));
            return true;
        }
        if (info == 3 && fits(pos + 1, 8)) {
            if (touchesHeld(pos + 1, 8))
                return stopAtHeld();
            out = std::bit_cast<double>(bigEndian(pos + 1, 8));
            return true;
        }
        return fail("binary property-list real has a bad width or runs past the object area");
    }

    bool readAscii(size_t pos, uint64_t count, std::string &out) {
        if (!fits(pos, count))
            return overrun();
        if (!spend(count))
            return false;
        if (touchesHeld(pos, count))
            return stopAtHeld();
        std::string_view bytes(reinterpret_cast<const char *>(bytes_ + pos), count);
        bool ascii =
            std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
        if (ascii) {
            out.assign(bytes);
            return true;
        }
        // Bytes above 0x7F have no ASCII meaning; reading them as Latin-1 keeps the text valid UTF-8.
        units_.resize(count);
        for (size_t i = 0; i < count; ++i)
            units_[i] = static_cast<uint8_t>(bytes[i]);
        out = fromUTF16(units_);
        return true;
    }

    bool readUtf16(size_t pos, uint64_t units, std::string &out) {
        if (units > trailer_.tableOffset / 2 || !fits(pos, units * 2))
            return overrun();
        if (!spend(units * 3))
            return false;
        if (touchesHeld(pos, units * 2))
            return stopAtHeld();
        units_.resize(units);
        for (uint64_t i = 0; i < units; ++i)
            units_[i] = static_cast<char16_t>((bytes_[pos + 2 * i] << 8) | bytes_[pos + 2 * i + 1]);
        // A lone surrogate becomes U+FFFD: UTF-8 cannot hold it.
        out = fromUTF16(units_);
        return true;
    }

    bool reference(size_t pos, uint64_t &ref) {
        ref = bigEndian(pos, trailer_.refSize);
        if (ref >= trailer_.objectCount)
            return fail("binary property-list reference is out of range");
        return true;
    }

    bool readArray(size_t pos, uint64_t count, size_t depth, Value &out) {
        if (count > trailer_.tableOffset / trailer_.refSize || !fits(pos, count * trailer_.refSize))
            return overrun();
        if (touchesHeld(pos, count * trailer_.refSize))
            return stopAtHeld();
        out = Value(Value::Array{});
        Value::Array &array = *out.asArray();
        array.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t ref;
            if (!reference(pos + i * trailer_.refSize, ref) ||
                !readObject(ref, depth + 1, array.emplace_back()))
                return false;
        }
        return true;
    }

    // Dictionary keys are read straight into text, without a Value in between.
    bool readKey(uint64_t index, std::string &key) {
        size_t pos = 0;
        if (!offsetOf(index, pos) || !spend(sizeof(Value)))
            return false;
        if (touchesHeld(pos, 1))
            return stopAtHeld();
        uint8_t marker = bytes_[pos];
        uint64_t count = 0;
        if ((marker >> 4) == 0x5)
            return readCount(pos, marker & 0xF, count) && readAscii(pos, count, key);
        if ((marker >> 4) == 0x6)
            return readCount(pos, marker & 0xF, count) && readUtf16(pos, count, key);
        return fail("binary property-list dictionary key is not text");
    }

    bool readDictionary(size_t pos, uint64_t count, size_t depth, Value &out) {
        if (count > trailer_.tableOffset / (2 * trailer_.refSize) || !fits(pos, 2 * count * trailer_.refSize))
            return overrun();
        if (touchesHeld(pos, 2 * count * trailer_.refSize))
            return stopAtHeld();
        // Entries gather in file order and are sorted once, so keys in any order cost n log n.
        Value::Dictionary::Entries entries;
        entries.reserve(count);
        size_t values = pos + count * trailer_.refSize;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t keyRef, valueRef;
            std::string key;
            if (!reference(pos + i * trailer_.refSize, keyRef) ||
                !reference(values + i * trailer_.refSize, valueRef) || !readKey(keyRef, key))
                return keepForGivingBack(entries, out);
            auto &entry = entries.emplace_back(std::move(key), Value());
            if (!readObject(valueRef, depth + 1, entry.second))
                return keepForGivingBack(entries, out);
        }
        // A repeated key: the last one wins. The earlier value is dropped, so once the held buffer
        // is taken it might go with it: such a file is read without holding.
        if (kHolding && taken_ && repeatsAKey(entries)) {
            keepForGivingBack(entries, out);
            return stopAtHeld();
        }
        out = Value(Value::Dictionary::fromEntries(entries));
        return true;
    }

    // A read that stops leaves what it gathered in `out` (as an array: the keys no longer matter),
    // so the held buffer can still be found and given back.
    static bool keepForGivingBack(Value::Dictionary::Entries &entries, Value &out) {
        Value::Array items;
        items.reserve(entries.size());
        for (auto &entry : entries)
            items.push_back(std::move(entry.second));
        out = Value(std::move(items));
        return false;
    }

    static bool repeatsAKey(const Value::Dictionary::Entries &entries) {
        std::vector<std::string_view> keys;
        keys.reserve(entries.size());
        for (const auto &entry : entries)
            keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }

    bool readObject(uint64_t index, size_t depth, Value &out) {
        if (inProgress_[index])
            return fail("binary property list refers to itself (a cycle)");
        size_t pos = 0;
        if (!spend(sizeof(Value)) || !offsetOf(index, pos))
            return false;
        if (touchesHeld(pos, 1))
            return stopAtHeld();
        uint8_t marker = bytes_[pos];
        uint8_t info = marker & 0xF;
        uint64_t count = 0;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x00) {
                out = Value::null();
                return true;
            }
            if (marker == 0x08 || marker == 0x09) {
                out = Value(marker == 0x09);
                return true;
            }
            break;
        case 0x1:
            return readInteger(pos, info, out);
        case 0x2: {
            double d = 0;
            if (!readReal(pos, info, d))
                return false;
            out = Value(d);
            return true;
        }
        case 0x3: {
            double d = 0;
            if (info != 3 || !readReal(pos, info, d))
                break;
            out = Value(Date{d});
            return true;
        }
        case 0x4: {
            if (!readCount(pos, info, count))
                return false;
            if (!fits(pos, count))
                return overrun();
            if (!spend(count))
                return false;
            if (touchesHeld(pos, count)) {
                if (taken_ || pos != heldAt_ || count != heldEnd_ - heldAt_)
                    return stopAtHeld();
                out = Value(std::move(*held_));
                taken_ = true;
                return true;
            }
            out = Value(Data(bytes_ + pos, bytes_ + pos + count));
            return true;
        }
        case 0x5:
        case 0x6: {
            std::string text;
            bool ok = readCount(pos, info, count) &&
                      ((marker >> 4) == 0x5 ? readAscii(pos, count, text) : readUtf16(pos, count, text));
            if (ok)
                out = Value(std::move(text));
            return ok;
        }
        case 0xA:
        case 0xC: // a set reads as an array: Value has no set kind
        case 0xD: {
            if (depth >= formats::kMaxDepth)
                return fail("binary property list nests deeper than 512 levels");
            if (!readCount(pos, info, count))
                return false;
            inProgress_[index] = true;
            bool ok = (marker >> 4) == 0xD ? readDictionary(pos, count, depth, out)
                                           : readArray(pos, count, depth, out);
            inProgress_[index] = false;
            return ok;
        }
        default:
            break;
        }
        return fail("binary property list holds an unknown object type");
    }

    const uint8_t *bytes_;
    size_t size_;
    Trailer trailer_{};
    std::vector<bool> inProgress_;
    uint64_t nodeBudget_ = 0;
    uint64_t byteBudget_ = 0;
    std::optional<Error> error_;
    std::u16string units_; // scratch for text conversion, reused so each text costs one allocation
    // The held range and its buffer (holding reader only).
    Data *held_ = nullptr;
    size_t heldAt_ = 0;
    size_t heldEnd_ = 0;
    const uint8_t *heldStart_ = nullptr;
    bool taken_ = false;
    bool reachedHeld_ = false;
};

} // namespace platform::plist::binary::reading
