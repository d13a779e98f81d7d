/*
 * Turns the bytes of a wrist maps message into readable text, and JSON into such bytes. Decoding
 * parses the payload and prints two views of it. Encoding walks the JSON from the message to its
 * arguments and their tile requests, and at each level checks the keys before it converts the
 * values. The first failure travels up through the PLATFORM_TRY macros as the result, so a partly
 * built message is not handed out. No state is kept between calls.
 */
#include <flwire/commands.h>

#include <FLMessages/message.h>

#include <foundation/base64.h>
#include <foundation/json.h>

#include <set>

namespace flwire {

using platform::Error;
using platform::Value;

namespace {

// Errors made here share one domain and code, so only the text tells them apart.
Error badInput(const std::string &what) { return Error::make("flwire", 1, what); }

// Refuses misspelt keys, which the lookups by name would otherwise pass over in silence: {"typ":
// 1000} gives: unknown key "typ" in the message.
platform::Status checkKeys(const Value &object, const std::set<std::string> &known, const char *what) {
    if (!object.isDictionary())
        return badInput(std::string(what) + " is not an object");
    // The dereference relies on the dictionary test above.
    for (const auto &[key, value] : *object.asDictionary()) {
        if (!known.count(key))
            return badInput("unknown key \"" + key + "\" in " + what);
    }
    return {};
}

// A value that is not text and text that does not decode end in the same error; the key serves
// only to name the field in it.
platform::Result<platform::Data> dataOf(const Value &value, const char *key) {
    auto decoded = value.asText() ? platform::base64Decode(*value.asText()) : std::nullopt;
    if (!decoded)
        return badInput(std::string(key) + " is not Base64 text");
    return *decoded;
}

// T picks the accessor. An int32_t is read as 64 bits and then range-checked, so 2147483648 is
// refused instead of wrapping to a negative number.
template <typename T> platform::Result<T> numberOf(const Value &value, const char *key) {
    std::optional<T> number;
    if constexpr (std::is_same_v<T, double>)
        number = value.asDouble();
    else if constexpr (std::is_same_v<T, uint64_t>)
        number = value.asUInt64();
    else if (auto wide = value.asInt64(); wide && *wide >= INT32_MIN && *wide <= INT32_MAX)
        number = static_cast<int32_t>(*wide);
    if (!number)
        return badInput(std::string(key) + " is not a number of its kind");
    return *number;
}

// Both keys are optional, and a missing one leaves its field unset.
platform::Result<fl::FLTileRequest> tileRequestOf(const Value &object) {
    PLATFORM_TRY(checkKeys(object, {"tileKey", "cachedETag"}, "a tile request"));
    fl::FLTileRequest request;
    if (const Value *key = object.find("tileKey")) {
        PLATFORM_TRY_ASSIGN(auto bytes, dataOf(*key, "tileKey"));
        request.setTileKey(std::move(bytes));
    }
    if (const Value *etag = object.find("cachedETag")) {
        if (!etag->isText())
            return badInput("cachedETag is not text");
        request.setCachedETag(*etag->asText());
    }
    return request;
}

// Sets a field for each key that is present, the tag included, and leaves the others unset. The
// value keys do not exclude one another: an argument may carry a string and a number together.
platform::Result<fl::FLArgument> argumentOf(const Value &object) {
    PLATFORM_TRY(checkKeys(object,
                           {"tag", "stringValue", "intValue", "boolValue", "dataValue", "stringListValue",
                            "unsignedIntListValue", "dataListValue", "tileRequestValue"},
                           "an argument"));
    fl::FLArgument argument;
    if (const Value *v = object.find("tag")) {
        PLATFORM_TRY_ASSIGN(auto tag, numberOf<int32_t>(*v, "tag"));
        argument.setTag(tag);
    }
    if (const Value *v = object.find("stringValue")) {
        if (!v->isText())
            return badInput("stringValue is not text");
        argument.setStringValue(*v->asText());
    }
    if (const Value *v = object.find("intValue")) {
        PLATFORM_TRY_ASSIGN(auto number, numberOf<uint64_t>(*v, "intValue"));
        argument.setIntValue(number);
    }
    if (const Value *v = object.find("boolValue")) {
        // Asks whether the value holds a boolean, not whether it is true, so {"boolValue": false}
        // passes and sets the field to false.
        if (!v->asBool())
            return badInput("boolValue is not a boolean");
        argument.setBoolValue(*v->asBool());
    }
    if (const Value *v = object.find("dataValue")) {
        PLATFORM_TRY_ASSIGN(auto bytes, dataOf(*v, "dataValue"));
        argument.setDataValue(std::move(bytes));
    }
    // Shared walk for the list fields: a missing key succeeds without adding anything, as does an
    // empty list, and a value of another kind is an error. Elements are added in order until one
    // fails, which ends the walk with that element's error.
    auto each = [](const Value *list, const char *key, auto &&add) -> platform::Status {
        if (!list)
            return {};
        if (!list->isArray())
            return badInput(std::string(key) + " is not a list");
        for (const Value &element : *list->asArray())
            PLATFORM_TRY(add(element));
        return {};
    };
    // The lambdas here capture the argument by reference, which holds because they run before this
    // function returns.
    PLATFORM_TRY(
        each(object.find("stringListValue"), "stringListValue", [&](const Value &e) -> platform::Status {
            if (!e.isText())
                return badInput("stringListValue holds a non-text element");
            argument.addStringListValue(*e.asText());
            return {};
        }));
    PLATFORM_TRY(each(object.find("unsignedIntListValue"), "unsignedIntListValue",
                      [&](const Value &e) -> platform::Status {
                          PLATFORM_TRY_ASSIGN(auto number, numberOf<uint64_t>(e, "unsignedIntListValue"));
                          argument.addUnsignedIntListValue(number);
                          return {};
                      }));
    PLATFORM_TRY(each(object.find("dataListValue"), "dataListValue", [&](const Value &e) -> platform::Status {
        PLATFORM_TRY_ASSIGN(auto bytes, dataOf(e, "dataListValue"));
        argument.addDataListValue(std::move(bytes));
        return {};
    }));
    // The elements are objects with a key set of their own, so one unknown key inside a tile
    // request fails the whole argument.
    PLATFORM_TRY(
        each(object.find("tileRequestValue"), "tileRequestValue", [&](const Value &e) -> platform::Status {
            PLATFORM_TRY_ASSIGN(auto request, tileRequestOf(e));
            argument.addTileRequestValue(std::move(request));
            return {};
        }));
    return argument;
}

} // namespace

// Each of the two parts ends in a newline, so the program can write the text out as it is.
platform::Result<std::string> decode(const platform::Data &payload) {
    auto message = protobuf::ProtoMessage::fromData<fl::FLMessage>(payload);
    if (!message)
        return badInput("Invalid message data");
    return message->shortDebugDescription() + "\n" + message->dictionaryRepresentation().description() + "\n";
}

// No key is required: {} encodes a message with no field set. The JSON reader's own error is
// replaced by a plain "not JSON".
platform::Result<platform::Data> encode(std::string_view json) {
    auto parsed = platform::json::read(json);
    if (!parsed)
        return badInput("not JSON");
    // Refers into the parse result, which therefore has to live as long as the lookups below.
    const Value &object = parsed.value();
    PLATFORM_TRY(checkKeys(
        object, {"type", "senderUUID", "sentTimestamp", "enqueuedTimeInterval", "argument"}, "the message"));
    fl::FLMessage message;
    if (const Value *v = object.find("type")) {
        // Takes numbers in the int32_t range, named or not, so a message of an unknown type can be
        // made too.
        PLATFORM_TRY_ASSIGN(auto type, numberOf<int32_t>(*v, "type"));
        message.setType(type);
    }
    if (const Value *v = object.find("senderUUID")) {
        if (!v->isText())
            return badInput("senderUUID is not text");
        message.setSenderUUID(*v->asText());
    }
    if (const Value *v = object.find("sentTimestamp")) {
        PLATFORM_TRY_ASSIGN(auto seconds, numberOf<double>(*v, "sentTimestamp"));
        message.setSentTimestamp(seconds);
    }
    if (const Value *v = object.find("enqueuedTimeInterval")) {
        PLATFORM_TRY_ASSIGN(auto seconds, numberOf<double>(*v, "enqueuedTimeInterval"));
        message.setEnqueuedTimeInterval(seconds);
    }
    if (const Value *v = object.find("argument")) {
        if (!v->isArray())
            return badInput("argument is not a list");
        // Arguments keep their order in the list, and repeated tags are not merged or refused.
        for (const Value &element : *v->asArray()) {
            PLATFORM_TRY_ASSIGN(auto argument, argumentOf(element));
            message.addArgument(std::move(argument));
        }
    }
    return message.data();
}

} // namespace flwire
