// Binary property-list writer ("bplist00", format version 1.0).
//
// Invariants: objects are numbered depth-first with the root as object 0; equal small scalars are
// written once and shared, collections never are (so the reader's expansion budget is never reached
// by our own files). Large data and text are not shared: hashing and copying a megabyte to find a
// twin costs more than the twin saves, so their bytes go straight from the value to the output. References
// and offsets use the fewest bytes that reach every object. Integers: 1, 2 or 4 bytes unsigned, 8 bytes
// signed, 16 bytes for unsigned values above 2^63-1 (or for every unsigned value under unsignedAs128).
#include "plist_binary.h"

#include "format_errors.h"

#include <foundation/text.h>

#include <bit>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::plist::binary {
namespace {

using formats::writeError;

unsigned bytesFor(uint64_t v) {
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
constexpr size_t kLargestSharedScalar = 256;

void appendSigned(std::string &out, int64_t v) {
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
    explicit Flattener(const WriteOptions &options) : options_(options) {}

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
        if (auto inPlace = largeScalar(v))
            return addInPlace(*inPlace);
        std::string encoded;
        PLATFORM_TRY(encodeScalar(v, encoded));
        auto [it, inserted] = scalars_.try_emplace(std::move(encoded), objects_.size());
        if (inserted) {
            objects_.push_back(Object{&it->first, {}, 0, {}});
            payloadBytes_ += it->first.size();
        }
        return it->second;
    }

    // The file; with `pieces`, large payloads are named there instead of copied into it.
    Data finish(std::vector<GatheredBinary::Piece> *pieces = nullptr) const {
        uint64_t count = objects_.size();
        unsigned refSize = bytesFor(count - 1);
        Data out(reinterpret_cast<const uint8_t *>(kMagic),
                 reinterpret_cast<const uint8_t *>(kMagic) + kMagicSize);
        out.reserve(kMagicSize + payloadBytes_ - (pieces ? largeBytes_ : 0) + count * (2 * refSize + 10) +
                    32);
        uint64_t gathered = 0; // bytes left to the pieces so far
        std::vector<uint64_t> offsets;
        offsets.reserve(count);
        for (const Object &object : objects_) {
            offsets.push_back(out.size() + gathered);
            if (object.scalar) {
                out.insert(out.end(), object.scalar->begin(), object.scalar->end());
                continue;
            }
            if (object.refs.empty() && !object.bytes.empty()) {
                appendMarker(out, object.type, object.bytes.size());
                if (pieces) {
                    pieces->push_back({out.size(), object.bytes});
                    gathered += object.bytes.size();
                } else {
                    out.insert(out.end(), object.bytes.begin(), object.bytes.end());
                }
                continue;
            }
            uint64_t entries = object.type == 0xD ? object.refs.size() / 2 : object.refs.size();
            appendMarker(out, object.type, entries);
            for (uint64_t ref : object.refs)
                appendBigEndian(out, ref, refSize);
        }
        uint64_t tableOffset = out.size() + gathered;
        unsigned offsetSize = bytesFor(offsets.back());
        for (uint64_t offset : offsets)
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
        const std::string *scalar;  // the encoded bytes of a shared scalar
        std::vector<uint64_t> refs; // a dictionary holds its key references, then its value references
        uint8_t type;
        std::span<const uint8_t> bytes; // a large scalar's payload, still owned by the value
    };

    struct LargeScalar {
        uint8_t type;
        std::span<const uint8_t> bytes;
    };

    // Data, or ASCII text (written as its bytes), too large to be worth sharing.
    static std::optional<LargeScalar> largeScalar(const Value &v) {
        if (const Data *data = v.asData(); data && data->size() > kLargestSharedScalar)
            return LargeScalar{0x4, {data->data(), data->size()}};
        if (const std::string *text = v.asText())
            return largeText(*text);
        return std::nullopt;
    }
    static std::optional<LargeScalar> largeText(const std::string &text) {
        if (text.size() <= kLargestSharedScalar)
            return std::nullopt;
        for (char c : text)
            if (static_cast<uint8_t>(c) >= 0x80)
                return std::nullopt;
        return LargeScalar{0x5, {reinterpret_cast<const uint8_t *>(text.data()), text.size()}};
    }

    // A large scalar is written from where it lies, so it must outlive the writing.
    uint64_t addInPlace(const LargeScalar &inPlace) {
        objects_.push_back(Object{nullptr, {}, inPlace.type, inPlace.bytes});
        payloadBytes_ += inPlace.bytes.size() + 10;
        largeBytes_ += inPlace.bytes.size();
        return objects_.size() - 1;
    }

    // A key is taken from the dictionary itself: a value made of it would be gone, with the bytes a
    // large key is written from, before the file is assembled.
    Result<uint64_t> addKey(const std::string &key, size_t depth) {
        if (auto inPlace = largeText(key))
            return addInPlace(*inPlace);
        return add(Value(key), depth);
    }

    Status checkDepth(size_t depth) const {
        if (depth >= formats::kMaxDepth)
            return writeError("property list nests deeper than 512 levels");
        return {};
    }

    Result<uint64_t> addArray(const Value::Array &array, size_t depth) {
        PLATFORM_TRY(checkDepth(depth));
        uint64_t index = objects_.size();
        objects_.push_back(Object{nullptr, {}, 0xA, {}});
        std::vector<uint64_t> refs;
        refs.reserve(array.size());
        for (const Value &item : array) {
            PLATFORM_TRY_ASSIGN(uint64_t ref, add(item, depth + 1));
            refs.push_back(ref);
        }
        objects_[index].refs = std::move(refs);
        return index;
    }

    Result<uint64_t> addDictionary(const Value::Dictionary &dictionary, size_t depth) {
        PLATFORM_TRY(checkDepth(depth));
        uint64_t index = objects_.size();
        objects_.push_back(Object{nullptr, {}, 0xD, {}});
        std::vector<uint64_t> refs(2 * dictionary.size());
        size_t i = 0;
        for (const auto &[key, item] : dictionary) {
            PLATFORM_TRY_ASSIGN(refs[i], addKey(key, depth + 1));
            PLATFORM_TRY_ASSIGN(refs[dictionary.size() + i], add(item, depth + 1));
            ++i;
        }
        objects_[index].refs = std::move(refs);
        return index;
    }

    Status encodeScalar(const Value &v, std::string &out) const {
        switch (v.kind()) {
        case Value::Kind::Null:
            return writeError("property lists cannot hold null");
        case Value::Kind::Boolean:
            out += *v.asBool() ? '\x09' : '\x08';
            return {};
        case Value::Kind::Integer:
            appendSigned(out, std::get<int64_t>(v.storage()));
            return {};
        case Value::Kind::Unsigned: {
            uint64_t u = std::get<uint64_t>(v.storage());
            if (options_.unsignedAs128 || u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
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
            return writeError("unknown value kind");
        }
    }

    static Status encodeText(std::string_view text, std::string &out) {
        bool ascii = true;
        for (char c : text)
            ascii = ascii && static_cast<uint8_t>(c) < 0x80;
        if (ascii) {
            appendMarker(out, 0x5, text.size());
            out.append(text);
            return {};
        }
        if (!isValidUTF8(text))
            return writeError("property-list text is not valid UTF-8");
        std::u16string units = toUTF16(text);
        appendMarker(out, 0x6, units.size());
        for (char16_t unit : units)
            appendBigEndian(out, unit, 2);
        return {};
    }

    const WriteOptions &options_;
    std::vector<Object> objects_;
    std::unordered_map<std::string, uint64_t> scalars_;
    size_t payloadBytes_ = 0;
    size_t largeBytes_ = 0; // the part of payloadBytes_ that large scalars' own bytes make up
};

} // namespace

Result<Data> write(const Value &value, const WriteOptions &options) {
    Flattener flattener(options);
    PLATFORM_TRY(flattener.add(value, 0));
    return flattener.finish();
}

Result<GatheredBinary> writeGathered(const Value &value, const WriteOptions &options) {
    Flattener flattener(options);
    PLATFORM_TRY(flattener.add(value, 0));
    GatheredBinary out;
    out.bytes = flattener.finish(&out.pieces);
    return out;
}

} // namespace platform::plist::binary
