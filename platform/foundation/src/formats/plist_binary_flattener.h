// The binary property-list writer's numbering of objects, shared with writers that lay out a document
// of their own without building it as a Value first: they add collections and scalars in the order
// the writer would meet them, and get the same bytes.
//
// Invariants: objects are numbered depth-first with the root as object 0; equal small scalars are
// written once and shared, collections never are (so the reader's expansion budget is never reached
// by our own files). Large data and text are not shared: hashing and copying a megabyte to find a
// twin costs more than the twin saves, so their bytes go straight from the value to the output. References
// and offsets use the fewest bytes that reach every object. Integers: 1, 2 or 4 bytes unsigned, 8 bytes
// signed, 16 bytes for unsigned values above 2^63-1 (or for every unsigned value under unsignedAs128).
#pragma once

#include "plist_binary.h"

#include "format_errors.h"

#include <foundation/text.h>

#include <bit>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::plist::binary {

inline unsigned bytesFor(uint64_t v) {
    if (v <= 0xFF)
        return 1;
    if (v <= 0xFFFF)
        return 2;
    if (v <= 0xFFFFFFFF)
        return 4;
    return 8;
}

// Scalars are encoded into text keys (for sharing) and the file is assembled in Data.
template <typename Bytes> void appendBigEndian(Bytes &out, uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;)
        out.push_back(static_cast<typename Bytes::value_type>((v >> (8 * i)) & 0xFF));
}

template <typename Bytes> void appendMarker(Bytes &out, uint8_t type, uint64_t count) {
    if (count < 15) {
        out.push_back(static_cast<typename Bytes::value_type>((type << 4) | count));
        return;
    }
    out.push_back(static_cast<typename Bytes::value_type>((type << 4) | 0xF));
    unsigned width = bytesFor(count);
    out.push_back(static_cast<typename Bytes::value_type>(0x10 | std::countr_zero(width)));
    appendBigEndian(out, count, width);
}

// Above this many bytes a data or ASCII text value is written in place instead of shared.
inline constexpr size_t kLargestSharedScalar = 256;

inline void appendSigned(std::string &out, int64_t v) {
    if (v < 0) {
        out += '\x13';
        appendBigEndian(out, static_cast<uint64_t>(v), 8);
        return;
    }
    unsigned width = bytesFor(static_cast<uint64_t>(v));
    out += static_cast<char>(0x10 | std::countr_zero(width));
    appendBigEndian(out, static_cast<uint64_t>(v), width);
}

class Flattener {
public:
    explicit Flattener(const WriteOptions &options) : options_(&options) {}

    // Ready for another file, keeping the room it grew (a writer of many small files reuses one),
    // unless that room is large.
    void reset(const WriteOptions &options) {
        options_ = &options;
        clearKeepingLittle(objects_);
        clearKeepingLittle(references_);
        clearKeepingLittle(open_);
        clearKeepingLittle(sharedBytes_);
        clearKeepingLittle(few_);
        clearKeepingLittle(offsets_);
        hashed_.clear();
        payloadBytes_ = largeBytes_ = 0;
    }

    // Numbers the value and everything in it; answers its object number.
    Result<uint64_t> add(const Value &v, size_t depth) {
        switch (v.kind()) {
        case Value::Kind::Array:
            return addArray(*v.asArray(), depth);
        case Value::Kind::Dictionary:
            return addDictionary(*v.asDictionary(), depth);
        default:
            break;
        }
        if (const std::string *text = v.asText())
            return addText(*text);
        if (auto inPlace = largeScalar(v))
            return addInPlace(*inPlace);
        scratch_.clear();
        PLATFORM_TRY(encodeScalar(v, scratch_));
        return share();
    }

    // Text, numbered as add() numbers a text value; its bytes must outlive finish().
    Result<uint64_t> addText(std::string_view text) {
        if (text.size() > kLargestSharedScalar && isASCII(text))
            return addInPlace({0x5, {reinterpret_cast<const uint8_t *>(text.data()), text.size()}});
        scratch_.clear();
        PLATFORM_TRY(encodeText(text, scratch_));
        return share();
    }

    // A collection (0xA array, 0xD dictionary) numbered now, as add() numbers one before its
    // contents, with room for `references` references (a dictionary's keys, then its values) that
    // setReference fills as its contents are numbered. Collections close in the reverse order of
    // their opening.
    Result<uint64_t> openCollection(uint8_t type, size_t depth, size_t references) {
        PLATFORM_TRY(checkDepth(depth));
        objects_.push_back(Object{Object::Collection, type, open_.size(), references, {}});
        open_.resize(open_.size() + references);
        return objects_.size() - 1;
    }
    void setReference(uint64_t collection, size_t i, uint64_t reference) {
        open_[objects_[collection].refsAt + i] = reference;
    }
    void closeCollection(uint64_t collection) {
        Object &object = objects_[collection];
        const auto first = open_.begin() + static_cast<std::ptrdiff_t>(object.refsAt);
        object.refsAt = references_.size();
        references_.insert(references_.end(), first, first + static_cast<std::ptrdiff_t>(object.refsCount));
        open_.erase(first, open_.end());
    }

    // The file; with `pieces`, large payloads are named there instead of copied into it.
    Data finish(std::vector<GatheredBinary::Piece> *pieces = nullptr) {
        uint64_t count = objects_.size();
        unsigned refSize = bytesFor(count - 1);
        Data out(reinterpret_cast<const uint8_t *>(kMagic),
                 reinterpret_cast<const uint8_t *>(kMagic) + kMagicSize);
        out.reserve(kMagicSize + payloadBytes_ - (pieces ? largeBytes_ : 0) + count * (2 * refSize + 10) +
                    32);
        uint64_t gathered = 0; // bytes left to the pieces so far
        offsets_.reserve(count);
        for (const Object &object : objects_) {
            offsets_.push_back(out.size() + gathered);
            switch (object.kind) {
            case Object::Shared: {
                const std::string &bytes = sharedBytes_[object.refsAt];
                out.insert(out.end(), bytes.begin(), bytes.end());
                break;
            }
            case Object::InPlace:
                appendMarker(out, object.type, object.bytes.size());
                if (pieces) {
                    pieces->push_back({out.size(), object.bytes});
                    gathered += object.bytes.size();
                } else {
                    out.insert(out.end(), object.bytes.begin(), object.bytes.end());
                }
                break;
            case Object::Collection: {
                appendMarker(out, object.type, object.type == 0xD ? object.refsCount / 2 : object.refsCount);
                for (uint64_t i = 0; i < object.refsCount; ++i)
                    appendBigEndian(out, references_[object.refsAt + i], refSize);
                break;
            }
            }
        }
        uint64_t tableOffset = out.size() + gathered;
        unsigned offsetSize = bytesFor(offsets_.back());
        for (uint64_t offset : offsets_)
            appendBigEndian(out, offset, offsetSize);
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<uint8_t>(offsetSize));
        out.push_back(static_cast<uint8_t>(refSize));
        appendBigEndian(out, count, 8);
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    struct Object {
        enum Kind : uint8_t { Shared, InPlace, Collection } kind;
        uint8_t type;
        // Shared: its bytes in sharedBytes_. Collection: its first reference in references_ (while
        // open, in open_).
        uint64_t refsAt;
        uint64_t refsCount;
        std::span<const uint8_t> bytes; // an in-place scalar's payload, still owned by the value
    };

    struct LargeScalar {
        uint8_t type;
        std::span<const uint8_t> bytes;
    };

    // Past this many entries a reused block is given back rather than kept.
    static constexpr size_t kKeptEntries = 4096;
    template <typename Vector> static void clearKeepingLittle(Vector &v) {
        if (v.capacity() > kKeptEntries)
            Vector().swap(v);
        else
            v.clear();
    }

    // Data too large to be worth sharing (large ASCII text is found by addText).
    static std::optional<LargeScalar> largeScalar(const Value &v) {
        if (const Data *data = v.asData(); data && data->size() > kLargestSharedScalar)
            return LargeScalar{0x4, {data->data(), data->size()}};
        return std::nullopt;
    }

    static bool isASCII(std::string_view text) {
        for (char c : text)
            if (static_cast<uint8_t>(c) >= 0x80)
                return false;
        return true;
    }

    uint64_t addInPlace(const LargeScalar &inPlace) {
        objects_.push_back(Object{Object::InPlace, inPlace.type, 0, 0, inPlace.bytes});
        payloadBytes_ += inPlace.bytes.size() + 10;
        largeBytes_ += inPlace.bytes.size();
        return objects_.size() - 1;
    }

    // The shared object of the scalar encoded in scratch_, numbered when first met. A small file
    // finds its few scalars by a look along a list; past kFewScalars they are hashed.
    uint64_t share() {
        if (hashed_.empty()) {
            for (uint64_t object : few_)
                if (sharedBytes_[objects_[object].refsAt] == scratch_)
                    return object;
        } else if (auto it = hashed_.find(scratch_); it != hashed_.end()) {
            return it->second;
        }
        const uint64_t object = objects_.size();
        objects_.push_back(Object{Object::Shared, 0, sharedBytes_.size(), 0, {}});
        sharedBytes_.push_back(scratch_);
        payloadBytes_ += scratch_.size();
        if (!hashed_.empty()) {
            hashed_.emplace(scratch_, object);
        } else if (few_.push_back(object); few_.size() > kFewScalars) {
            for (uint64_t known : few_)
                hashed_.emplace(sharedBytes_[objects_[known].refsAt], known);
        }
        return object;
    }

    Status checkDepth(size_t depth) const {
        if (depth >= formats::kMaxDepth)
            return formats::writeError("property list nests deeper than 512 levels");
        return {};
    }

    Result<uint64_t> addArray(const Value::Array &array, size_t depth) {
        PLATFORM_TRY_ASSIGN(uint64_t index, openCollection(0xA, depth, array.size()));
        for (size_t i = 0; i < array.size(); ++i) {
            PLATFORM_TRY_ASSIGN(uint64_t ref, add(array[i], depth + 1));
            setReference(index, i, ref);
        }
        closeCollection(index);
        return index;
    }

    Result<uint64_t> addDictionary(const Value::Dictionary &dictionary, size_t depth) {
        const size_t n = dictionary.size();
        PLATFORM_TRY_ASSIGN(uint64_t index, openCollection(0xD, depth, 2 * n));
        size_t i = 0;
        for (const auto &[key, item] : dictionary) {
            PLATFORM_TRY_ASSIGN(uint64_t keyRef, addText(key));
            setReference(index, i, keyRef);
            PLATFORM_TRY_ASSIGN(uint64_t itemRef, add(item, depth + 1));
            setReference(index, n + i, itemRef);
            ++i;
        }
        closeCollection(index);
        return index;
    }

    Status encodeScalar(const Value &v, std::string &out) const {
        switch (v.kind()) {
        case Value::Kind::Null:
            return formats::writeError("property lists cannot hold null");
        case Value::Kind::Boolean:
            out += *v.asBool() ? '\x09' : '\x08';
            return {};
        case Value::Kind::Integer:
            appendSigned(out, std::get<int64_t>(v.storage()));
            return {};
        case Value::Kind::Unsigned: {
            uint64_t u = std::get<uint64_t>(v.storage());
            if (options_->unsignedAs128 || u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                out += '\x14';
                appendBigEndian(out, 0, 8);
                appendBigEndian(out, u, 8);
            } else {
                appendSigned(out, static_cast<int64_t>(u));
            }
            return {};
        }
        case Value::Kind::Real:
            out += '\x23';
            appendBigEndian(out, std::bit_cast<uint64_t>(std::get<double>(v.storage())), 8);
            return {};
        case Value::Kind::DateTime:
            out += '\x33';
            appendBigEndian(out, std::bit_cast<uint64_t>(v.asDate()->secondsSinceReferenceDate), 8);
            return {};
        case Value::Kind::Binary: {
            const Data &data = *v.asData();
            appendMarker(out, 0x4, data.size());
            out.append(reinterpret_cast<const char *>(data.data()), data.size());
            return {};
        }
        case Value::Kind::Text:
            return encodeText(*v.asText(), out);
        default:
            return formats::writeError("unknown value kind");
        }
    }

    static Status encodeText(std::string_view text, std::string &out) {
        if (isASCII(text)) {
            appendMarker(out, 0x5, text.size());
            out.append(text);
            return {};
        }
        if (!isValidUTF8(text))
            return formats::writeError("property-list text is not valid UTF-8");
        std::u16string units = toUTF16(text);
        appendMarker(out, 0x6, units.size());
        for (char16_t unit : units)
            appendBigEndian(out, unit, 2);
        return {};
    }

    const WriteOptions *options_;
    std::vector<Object> objects_;
    std::vector<uint64_t> references_; // of closed collections
    std::vector<uint64_t> open_;       // of collections still being numbered, innermost last
    std::vector<std::string> sharedBytes_;
    static constexpr size_t kFewScalars = 16;
    std::vector<uint64_t> few_; // shared objects, looked along while few
    std::unordered_map<std::string, uint64_t> hashed_;
    std::vector<uint64_t> offsets_;
    std::string scratch_; // the scalar being encoded
    size_t payloadBytes_ = 0;
    size_t largeBytes_ = 0; // the part of payloadBytes_ that large scalars' own bytes make up
};

} // namespace platform::plist::binary
