/*
 * Packs values into message arguments and takes them out again, as compressed arguments, keyed
 * archives or location records. A carrier compresses an argument as it is added, and
 * decompressArguments later moves the whole compressed list back among the plain ones, which must
 * happen before a search by tag can find them. The archive builders share one helper that stores
 * the object under the key "d", and the archive readers undo that step before they check the type
 * they want.
 */
#include <FLMessages/extras.h>
#include <FLMessages/message.h>

#include "compression.h"

#include <Skorvath/defaults.h>
#include <foundation/keyed_archive.h>

namespace fl {

using platform::Value;

// The most bytes an expansion may produce. It bounds a single argument when the caller brings no
// cap, and the sum of all arguments in decompressArguments.
size_t maxExpandedArgumentSize() {
    return SKVGetDefaultUnsigned("DeviceConnection.MaxExpandedArgumentSize", kDefaultMaxExpandedArgumentSize);
}

// The whole serialized argument is compressed, tag included, so the tag can't be read until the
// argument is expanded again. An unsupported type or an empty result gives nullopt, which
// addArgument takes as the sign to keep the argument plain.
std::optional<FLCompressedArgument> compressedArgument(const FLArgument &argument, int32_t compressionType) {
    auto bytes = compression::compress(compressionType, argument.data());
    if (!bytes || bytes->empty())
        return std::nullopt;
    FLCompressedArgument compressed;
    compressed.setDataValue(std::move(*bytes));
    compressed.setCompressionType(compressionType);
    return compressed;
}

// Without a cap the configured maximum applies. `expandedSize` is written once expansion has
// succeeded but before the bytes are parsed, so it can be set even when the result is nullopt.
std::optional<FLArgument> uncompressedArgument(const FLCompressedArgument &compressed,
                                               std::optional<size_t> cap, size_t *expandedSize) {
    if (!compressed.hasCompressionType())
        return std::nullopt;
    static const Bytes kNone;
    // Missing data is treated as an empty buffer, which is no complete stream, so it fails in
    // expand like any other bad input. The buffer is static so that the reference has something
    // lasting to bind to.
    const Bytes &bytes = compressed.dataValue() ? *compressed.dataValue() : kNone;
    auto expanded =
        compression::expand(compressed.compressionType(), bytes, cap ? *cap : maxExpandedArgumentSize());
    // A stream that expands to zero bytes is refused as well, although an empty buffer would be a
    // valid message with no fields.
    if (!expanded || expanded->empty())
        return std::nullopt;
    if (expandedSize)
        *expandedSize = expanded->size();
    return protobuf::ProtoMessage::fromData<FLArgument>(*expanded);
}

// Each argument ends up in exactly one of the two lists. One that went into the compressed list
// stays hidden from argumentForTag until decompressArguments has run.
void FLArgumentCarrier::addArgument(const FLArgument &argument, int32_t compressionType) {
    if (auto compressed = compressedArgument(argument, compressionType))
        compressedArguments_.push_back(std::move(*compressed));
    else
        arguments_.push_back(argument);
}

// Expanded arguments are appended behind the plain ones in their own order. The first entry that
// fails to expand or parse ends the run with false, and the compressed list is cleared only after
// every entry has succeeded.
bool FLArgumentCarrier::decompressArguments() {
    if (compressedArguments_.empty())
        return true;
    // One budget covers the whole list, so many small entries can't add up to more than one large
    // entry may take. With a maximum of 1000, entries of 600 and 300 bytes leave 100, and a third
    // that expands to 101 fails.
    size_t budget = maxExpandedArgumentSize();
    for (const FLCompressedArgument &compressed : compressedArguments_) {
        size_t used = 0;
        auto argument = uncompressedArgument(compressed, budget, &used);
        if (!argument)
            return false;
        // Expansion stops at the cap, so `used` is at most `budget` and this unsigned subtraction
        // can't wrap around.
        budget -= used;
        arguments_.push_back(std::move(*argument));
    }
    compressedArguments_.clear();
    return true;
}

// Keyed archives: the object under "d", decoded against one expected class.

namespace {

const std::set<std::string> kArchiveClasses = {"array", "dictionary", "error"};

// An absent value, or one that can't be archived, still yields an argument with its tag but
// without data. unarchived answers nullopt for such an argument.
FLArgument archived(const std::optional<Value> &value, int32_t tag) {
    FLArgument argument;
    argument.setTag(tag);
    if (value) {
        auto bytes = platform::archive::archive(Value::dictionary({{"d", *value}}));
        if (bytes)
            argument.setDataValue(std::move(bytes.value()));
    }
    return argument;
}

std::optional<Value> unarchived(const FLArgument &argument) {
    if (!argument.dataValue())
        return std::nullopt;
    // The root must be a dictionary because archived wraps every object in one.
    auto root = platform::archive::unarchive(*argument.dataValue(), {"dictionary", kArchiveClasses});
    if (!root)
        return std::nullopt;
    const Value *object = root.value().find("d");
    if (!object)
        return std::nullopt;
    return *object;
}

} // namespace

FLArgument argumentWithSecureCodingValue(const std::optional<Value> &value, int32_t tag) {
    return archived(value, tag);
}

// An absent array has to stay absent: it gives an argument without data, while an empty array is
// archived like any other.
FLArgument argumentWithArrayValue(const std::optional<Value::Array> &value, int32_t tag) {
    return archived(value ? std::optional<Value>(Value(*value)) : std::nullopt, tag);
}

FLArgument argumentWithDictionaryValue(const std::optional<Value::Dictionary> &value, int32_t tag) {
    return archived(value ? std::optional<Value>(Value(*value)) : std::nullopt, tag);
}

// The error is first turned into an archivable object; errorValue reverses this with
// errorFromObject.
FLArgument argumentWithErrorValue(const std::optional<platform::Error> &error, int32_t tag) {
    return archived(error ? std::optional<Value>(platform::archive::errorObject(*error)) : std::nullopt, tag);
}

// Accepts two forms. Tuples win if there are any, and the archive is read only when there are
// none. From an archive only a plain dictionary passes; one that has a class name is refused.
std::optional<Value::Dictionary> dictionaryValue(const FLArgument &argument) {
    if (!argument.stringToObjectMaps().empty()) {
        Value::Dictionary dictionary;
        for (const FLStringToObjectTuple &tuple : argument.stringToObjectMaps()) {
            // A tuple without a key, or with none of the four values, is skipped. If several
            // values are set, the order string, data, bool, integer decides, and a later tuple
            // replaces an earlier one with the same key.
            if (!tuple.key())
                continue;
            std::optional<Value> value;
            if (tuple.stringValue())
                value = Value(*tuple.stringValue());
            else if (tuple.dataValue())
                value = Value(*tuple.dataValue());
            else if (tuple.hasBoolValue())
                value = Value(tuple.boolValue());
            else if (tuple.hasIntValue())
                value = Value::unsignedInteger(tuple.intValue());
            if (value)
                dictionary[*tuple.key()] = std::move(*value);
        }
        return dictionary;
    }
    auto object = unarchived(argument);
    if (!object || !object->isDictionary() || platform::archive::className(*object))
        return std::nullopt;
    return *object->asDictionary();
}

// As with dictionaries there are two forms: a list of strings is taken first, and the archive is
// tried only when that list is empty.
std::optional<Value::Array> arrayValue(const FLArgument &argument) {
    if (!argument.stringListValues().empty()) {
        Value::Array array;
        for (const std::string &text : argument.stringListValues())
            array.emplace_back(text);
        return array;
    }
    auto object = unarchived(argument);
    if (!object || !object->isArray())
        return std::nullopt;
    return *object->asArray();
}

std::optional<platform::Error> errorValue(const FLArgument &argument) {
    auto object = unarchived(argument);
    if (!object)
        return std::nullopt;
    return platform::archive::errorFromObject(*object);
}

// A null place sends the values of a default record, so the argument still carries a location.
FLArgument argumentWithLocation(const location::Location *place, int32_t tag) {
    const location::LocationRecord r = place ? place->record() : location::LocationRecord{};
    FLLocation l;
    l.latitude = r.latitude;
    l.longitude = r.longitude;
    l.horizontalAccuracy = r.horizontalAccuracy;
    l.altitude = r.altitude;
    l.verticalAccuracy = r.verticalAccuracy;
    l.speed = r.speed;
    l.speedAccuracy = r.speedAccuracy;
    l.course = r.course;
    l.courseAccuracy = r.courseAccuracy;
    l.timestamp = r.timestamp;
    l.confidence = r.confidence;
    l.lifespan = r.lifespan;
    l.type = r.type;
    l.rawLatitude = r.rawLatitude;
    l.rawLongitude = r.rawLongitude;
    l.rawCourse = r.rawCourse;
    // Assigning the members directly sets no presence bits. Without this call byteSize and writeTo
    // would pass over every field.
    l.setAllPresent();
    FLArgument argument;
    argument.setTag(tag);
    argument.setLocationValue(l);
    return argument;
}

std::optional<location::Location> locationValue(const FLArgument &argument) {
    if (!argument.hasLocationValue())
        return std::nullopt;
    const FLLocation &l = argument.locationValue();
    // A field that is not marked present reads as the zero of its own type, whatever the member
    // itself holds.
    auto member = [&](FLLocation::Field field, auto value) {
        return l.has(field) ? value : decltype(value){};
    };
    location::LocationRecord r;
    r.latitude = member(FLLocation::Latitude, l.latitude);
    r.longitude = member(FLLocation::Longitude, l.longitude);
    r.horizontalAccuracy = member(FLLocation::HorizontalAccuracy, l.horizontalAccuracy);
    r.altitude = member(FLLocation::Altitude, l.altitude);
    r.verticalAccuracy = member(FLLocation::VerticalAccuracy, l.verticalAccuracy);
    r.speed = member(FLLocation::Speed, l.speed);
    r.speedAccuracy = member(FLLocation::SpeedAccuracy, l.speedAccuracy);
    // Course and its accuracy fall back to -1, since 0 would read as a real heading.
    r.course = l.has(FLLocation::Course) ? l.course : -1;
    r.courseAccuracy = l.has(FLLocation::CourseAccuracy) ? l.courseAccuracy : -1;
    r.timestamp = member(FLLocation::Timestamp, l.timestamp);
    r.confidence = member(FLLocation::Confidence, l.confidence);
    r.lifespan = member(FLLocation::Lifespan, l.lifespan);
    r.type = member(FLLocation::Type, l.type);
    r.rawLatitude = member(FLLocation::RawLatitude, l.rawLatitude);
    r.rawLongitude = member(FLLocation::RawLongitude, l.rawLongitude);
    r.rawCourse = member(FLLocation::RawCourse, l.rawCourse);
    return location::Location(r);
}

} // namespace fl
