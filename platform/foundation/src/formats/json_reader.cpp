// JSON reading: simdjson's DOM checks the whole text (structure, UTF-8, numbers) at several bytes a
// cycle, then one walk builds the Value tree, each container in one block sized from its count.
// Whatever simdjson refuses or reads differently is read again stepwise, which words every error, so
// both the values and the error texts are the stepwise reader's.
#include <foundation/json_readers.h>

#include <simdjson.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>

namespace platform::json {
namespace readers {
namespace {

class TreeBuilder {
public:
    explicit TreeBuilder(size_t maxDepth) : maxDepth_(maxDepth) {}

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
        items.reserve(array.size());
        auto append = [&items](auto &&...made) { items.emplace_back(std::forward<decltype(made)>(made)...); };
        for (simdjson::dom::element item : array) {
            if (!build(item, depth, append))
                return false;
        }
        return true;
    }

    // Keys in order (as writers usually put them) go straight to the end of the dictionary. From the
    // first key out of order or repeated, entries gather in a list instead, sorted once at the end
    // (the last of a repeated key wins), so no order of keys costs more than n log n.
    bool buildObject(simdjson::dom::object object, size_t depth, Value::Dictionary &dictionary) {
        dictionary.reserve(object.size());
        Value::Dictionary::Entries gathered;
        bool gathering = false;
        for (simdjson::dom::key_value_pair field : object) {
            if (!gathering && (dictionary.empty() || dictionary.rbegin()->first < field.key)) {
                auto append = [&](auto &&...made) {
                    dictionary.try_emplace(dictionary.cend(), std::string(field.key),
                                           std::forward<decltype(made)>(made)...);
                };
                if (!build(field.value, depth, append))
                    return false;
                continue;
            }
            if (!gathering) {
                gathering = true;
                gathered.reserve(object.size());
                for (auto &entry : dictionary)
                    gathered.emplace_back(entry.first, std::move(entry.second));
            }
            auto gather = [&](auto &&...made) {
                gathered.emplace_back(std::piecewise_construct, std::forward_as_tuple(field.key),
                                      std::forward_as_tuple(std::forward<decltype(made)>(made)...));
            };
            if (!build(field.value, depth, gather))
                return false;
        }
        if (gathering)
            dictionary = Value::Dictionary::fromEntries(gathered);
        return true;
    }

    size_t maxDepth_;
};

bool identicalReals(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// simdjson needs about 14 bytes of buffers for each byte of text. A parser made for each read maps
// and faults in fresh pages every time, which costs about as much as the parse, so each thread keeps
// one for texts up to kKeptTextBytes (its buffers then stay at the largest such text it read). A
// larger text gets a parser of its own, released after the read.
constexpr size_t kKeptTextBytes = size_t{32} << 20;

std::optional<Value> fastWith(simdjson::dom::parser &parser, std::string_view text,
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
    if (!TreeBuilder(options.maxDepth).build(root, 0, setRoot))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Value> fast(std::string_view text, const ReadOptions &options) {
    if (text.size() > kKeptTextBytes) {
        simdjson::dom::parser own;
        return fastWith(own, text, options);
    }
    thread_local simdjson::dom::parser kept;
    return fastWith(kept, text, options);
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
