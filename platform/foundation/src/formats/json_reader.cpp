// JSON reading: simdjson's DOM checks the whole text (structure, UTF-8, numbers) at several bytes a
// cycle, then one walk builds the Value tree, each container in one block sized from its count.
// Whatever simdjson refuses or reads differently is read again stepwise, which words every error, so
// both the values and the error texts are the stepwise reader's.
#include <foundation/json_readers.h>

#include <simdjson.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <tuple>

namespace platform::json {
namespace readers {
namespace {

// Large arrays are built in a list kept between reads and moved into a block of their own at the
// end: with glibc, a large block asked for early in a read merges all the small blocks the previous
// tree freed, and every small request after it then pays to split them again.
constexpr size_t kDirectItems = 24;
// A kept list longer than this is given back after the read rather than kept.
constexpr size_t kKeptListCapacity = 4096;

template <class List> void release(List &list) {
    list.clear();
    if (list.capacity() > kKeptListCapacity)
        List().swap(list);
}

struct Field {
    std::string_view key;
    simdjson::dom::element value;
};

// Lists kept per depth between reads (deques, so growing one leaves the lists in place).
struct Scratch {
    std::deque<std::vector<Field>> fields;
    std::deque<Value::Array> items;
};

class TreeBuilder {
public:
    TreeBuilder(size_t maxDepth, Scratch &scratch) : maxDepth_(maxDepth), scratch_(scratch) {}

    // Builds `element`, which sits `depth` containers deep, handing its value to `place` as the
    // arguments of a Value constructor, so a scalar is built where it is kept. False when nesting is
    // too deep.
    template <class Place> bool build(simdjson::dom::element element, size_t depth, Place &&place) {
        using Type = simdjson::dom::element_type;
        switch (element.type()) {
        case Type::ARRAY: {
            Value::Array items;
            if (depth >= maxDepth_ || !buildArray(element.get_array().value_unsafe(), depth + 1, items))
                return false;
            place(std::move(items));
            return true;
        }
        case Type::OBJECT: {
            Value::Dictionary dictionary;
            if (depth >= maxDepth_ ||
                !buildObject(element.get_object().value_unsafe(), depth + 1, dictionary))
                return false;
            place(std::move(dictionary));
            return true;
        }
        case Type::INT64:
            place(int64_t{element.get_int64().value_unsafe()});
            return true;
        case Type::UINT64:
            // simdjson gives this kind only above 2^63-1, where the stepwise reader goes unsigned too.
            place(Value::unsignedInteger(element.get_uint64().value_unsafe()));
            return true;
        case Type::DOUBLE:
            place(element.get_double().value_unsafe());
            return true;
        case Type::STRING:
            place(element.get_string().value_unsafe());
            return true;
        case Type::BOOL:
            place(element.get_bool().value_unsafe());
            return true;
        case Type::NULL_VALUE:
            place(nullptr);
            return true;
        }
        return false;
    }

private:
    bool buildArray(simdjson::dom::array array, size_t depth, Value::Array &items) {
        size_t count = array.size();
        if (count <= kDirectItems) {
            items.reserve(count);
            return buildItems(array, depth, items);
        }
        if (scratch_.items.size() < depth)
            scratch_.items.resize(depth);
        Value::Array &gathered = scratch_.items[depth - 1];
        gathered.clear();
        gathered.reserve(count);
        if (!buildItems(array, depth, gathered))
            return false;
        items.assign(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
        release(gathered);
        return true;
    }

    bool buildItems(simdjson::dom::array array, size_t depth, Value::Array &items) {
        auto append = [&items](auto &&...made) { items.emplace_back(std::forward<decltype(made)>(made)...); };
        for (simdjson::dom::element item : array) {
            if (!build(item, depth, append))
                return false;
        }
        return true;
    }

    // The fields are listed first and put in key order (the last of a repeated key wins), then each
    // value is built straight into its place at the end of the dictionary: no entry moves, whatever
    // the order of keys in the text, and a list stays n log n.
    bool buildObject(simdjson::dom::object object, size_t depth, Value::Dictionary &dictionary) {
        if (scratch_.fields.size() < depth)
            scratch_.fields.resize(depth);
        std::vector<Field> &fields = scratch_.fields[depth - 1];
        fields.clear();
        bool ordered = true;
        for (simdjson::dom::key_value_pair field : object) {
            ordered = ordered && (fields.empty() || keyBefore(fields.back().key, field.key));
            fields.push_back({field.key, field.value});
        }
        if (!ordered && !keepLastOfEachKey(fields, depth))
            return false;
        dictionary.reserve(fields.size());
        for (const Field &field : fields) {
            auto append = [&](auto &&...made) {
                dictionary.appendInOrder(std::string(field.key), std::forward<decltype(made)>(made)...);
            };
            if (!build(field.value, depth, append))
                return false;
        }
        release(fields);
        return true;
    }

    // Byte order, as std::string compares; most keys part at their first byte, decided here inline.
    static bool keyBefore(std::string_view a, std::string_view b) {
        if (!a.empty() && !b.empty() && a[0] != b[0])
            return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
        return a < b;
    }

    // Sorts by key, keeping the text's order among equal keys, then drops all but the last of each.
    // A dropped value is still held to the depth limit, as the stepwise reader reads it.
    bool keepLastOfEachKey(std::vector<Field> &fields, size_t depth) const {
        auto byKey = [](const Field &a, const Field &b) { return a.key < b.key; };
        if (fields.size() <= 32) {
            for (size_t i = 1; i < fields.size(); ++i) {
                Field moving = fields[i];
                size_t j = i;
                for (; j > 0 && moving.key < fields[j - 1].key; --j)
                    fields[j] = fields[j - 1];
                fields[j] = moving;
            }
        } else {
            std::stable_sort(fields.begin(), fields.end(), byKey);
        }
        size_t kept = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i + 1 < fields.size() && fields[i + 1].key == fields[i].key) {
                if (!withinDepth(fields[i].value, depth))
                    return false;
                continue;
            }
            fields[kept++] = fields[i];
        }
        fields.resize(kept);
        return true;
    }

    // Whether `element`, `depth` containers deep, nests no deeper than the limit.
    bool withinDepth(simdjson::dom::element element, size_t depth) const {
        if (element.is_array()) {
            if (depth >= maxDepth_)
                return false;
            simdjson::dom::array items = element.get_array().value_unsafe();
            for (simdjson::dom::element item : items) {
                if (!withinDepth(item, depth + 1))
                    return false;
            }
        } else if (element.is_object()) {
            if (depth >= maxDepth_)
                return false;
            simdjson::dom::object fields = element.get_object().value_unsafe();
            for (simdjson::dom::key_value_pair field : fields) {
                if (!withinDepth(field.value, depth + 1))
                    return false;
            }
        }
        return true;
    }

    size_t maxDepth_;
    Scratch &scratch_;
};

bool identicalReals(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// simdjson needs about 14 bytes of buffers for each byte of text. A parser made for each read maps
// and faults in fresh pages every time, which costs about as much as the parse, so each thread keeps
// one for texts up to kKeptTextBytes (its buffers then stay at the largest such text it read). A
// larger text gets a parser of its own, released after the read.
constexpr size_t kKeptTextBytes = size_t{32} << 20;

std::optional<Value> fastWith(simdjson::dom::parser &parser, Scratch &scratch, std::string_view text,
                              const ReadOptions &options) {
    // The parser copies the text into its own padded buffer: simdjson reads in blocks past the end.
    auto parsed = parser.parse(text.data(), text.size(), true);
    // Among what simdjson refuses: a leading byte-order mark, which the stepwise reader skips.
    if (parsed.error())
        return std::nullopt;
    simdjson::dom::element root = parsed.value_unsafe();
    if (!options.allowFragments && !root.is_array() && !root.is_object())
        return std::nullopt;
    Value value;
    auto setRoot = [&value](auto &&...made) { value = Value(std::forward<decltype(made)>(made)...); };
    if (!TreeBuilder(options.maxDepth, scratch).build(root, 0, setRoot))
        return std::nullopt;
    return value;
}

// simdjson picks its implementation from objects with static storage, which the exit of the process
// destroys while worker threads may still be reading a reply. A guard made after simdjson's first use
// is destroyed before them; from then on every read goes stepwise.
std::atomic<bool> processExiting{false};

struct ExitGuard {
    ~ExitGuard() { processExiting.store(true, std::memory_order_release); }
};

bool simdjsonUsable() {
    static const bool ready = [] {
        simdjson::dom::parser warmUp;
        (void)warmUp.parse(std::string_view("[]"));
        static ExitGuard guard;
        return true;
    }();
    return ready && !processExiting.load(std::memory_order_acquire);
}

} // namespace

std::optional<Value> fast(std::string_view text, const ReadOptions &options) {
    // No text is an error, worded stepwise (and an empty view may have no bytes for the parser to copy).
    if (text.empty() || !simdjsonUsable())
        return std::nullopt;
    if (text.size() > kKeptTextBytes) {
        simdjson::dom::parser own;
        Scratch ownScratch;
        return fastWith(own, ownScratch, text, options);
    }
    thread_local simdjson::dom::parser kept;
    thread_local Scratch keptScratch;
    return fastWith(kept, keptScratch, text, options);
}

bool identical(const Value &a, const Value &b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Value::Kind::Real:
        return identicalReals(std::get<double>(a.storage()), std::get<double>(b.storage()));
    case Value::Kind::DateTime:
        return identicalReals(a.asDate()->secondsSinceReferenceDate, b.asDate()->secondsSinceReferenceDate);
    case Value::Kind::Array:
        return std::equal(a.asArray()->begin(), a.asArray()->end(), b.asArray()->begin(), b.asArray()->end(),
                          identical);
    case Value::Kind::Dictionary:
        return std::equal(a.asDictionary()->begin(), a.asDictionary()->end(), b.asDictionary()->begin(),
                          b.asDictionary()->end(), [](const auto &x, const auto &y) {
                              return x.first == y.first && identical(x.second, y.second);
                          });
    default:
        return a == b;
    }
}

} // namespace readers

Result<Value> read(std::string_view text, ReadOptions options) {
    if (auto value = readers::fast(text, options))
        return std::move(*value);
    return readers::stepwise(text, options);
}

} // namespace platform::json
