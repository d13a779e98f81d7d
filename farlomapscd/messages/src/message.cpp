/*
 * Gives FLMessage and FLReply their wire format, merging, comparison and debug text. Both keep
 * arguments in a shared carrier with one list of plain and one of compressed arguments, which use
 * two neighbouring field numbers; the owner passes the first of them. Sizing, writing and reading
 * must agree on these numbers, and a field that is not set takes no bytes. Merging appends
 * arguments but overwrites the other fields that are set, while copying replaces argument lists.
 */
#include <FLMessages/logger.h>
#include <FLMessages/message.h>
#include <FLMessages/names.h>

#include "wire_fields.h"

namespace fl {

using protobuf::ProtoReader;
using protobuf::ProtoWriter;

namespace {

// Carries the sent timestamp in a message and the response time in a reply, so its meaning depends
// on the type being parsed.
constexpr uint32_t kTimingField = 1024;
constexpr uint32_t kEnqueuedField = 1025;

// The tag size is computed because these field numbers are large: field 1024 as a 64-bit value has
// the tag 1024 * 8 + 1 = 8193, which takes two varint bytes. The double itself is always 8 bytes.
size_t doubleSize(const Scalar<double> &value, uint32_t field) {
    return value.has ? protobuf::tagSize(field) + 8 : 0;
}
void writeDouble(ProtoWriter &writer, const Scalar<double> &value, uint32_t field) {
    if (value.has)
        writer.writeDoubleField(field, value.value);
}
// An absent value gives 0, which leaves the XOR in the callers unchanged.
size_t hashDouble(const Scalar<double> &value) { return value.has ? wire::hashOf(value.value) : 0; }
template <typename T> void mergeScalar(Scalar<T> &to, const Scalar<T> &from) {
    if (from.has)
        to = from;
}
template <typename M> platform::Value dictionaries(const std::vector<M> &list) {
    platform::Value::Array array;
    for (const M &m : list)
        array.push_back(m.dictionaryRepresentation());
    return platform::Value(std::move(array));
}
void putDouble(platform::Value &d, const char *key, const Scalar<double> &value) {
    if (value.has)
        d.set(key, value.value);
}

} // namespace

// FLArgumentCarrier

const FLArgument *FLArgumentCarrier::argumentForTag(int32_t tag) const {
    for (const FLArgument &argument : arguments_) {
        if (argument.tag() == tag)
            return &argument;
    }
    return nullptr;
}

// Compressed arguments take the number right after `argumentField`: 2 and 3 in a message, 1 and 2
// in a reply. writeArguments and readArgument rely on the same pair.
size_t FLArgumentCarrier::argumentsSize(uint32_t argumentField) const {
    return wire::elementsSize(argumentField, arguments_) +
           wire::elementsSize(argumentField + 1, compressedArguments_);
}

// All plain arguments go out before the compressed ones, so the order in which a mix of both was
// added is not kept on the wire.
void FLArgumentCarrier::writeArguments(ProtoWriter &writer, uint32_t argumentField) const {
    wire::writeElements(writer, argumentField, arguments_);
    wire::writeElements(writer, argumentField + 1, compressedArguments_);
}

// Answers nullopt for a field that belongs to neither list, so the owner can use it as the last
// resort in its own switch.
std::optional<bool> FLArgumentCarrier::readArgument(ProtoReader &reader, uint32_t field,
                                                    uint32_t argumentField) {
    if (field == argumentField)
        return wire::readElement(reader, arguments_);
    if (field == argumentField + 1)
        return wire::readElement(reader, compressedArguments_);
    return std::nullopt;
}

// Appends without looking at tags. If both sides hold the same tag, argumentForTag still finds the
// one that was here first.
void FLArgumentCarrier::mergeArguments(const FLArgumentCarrier &other) {
    arguments_.insert(arguments_.end(), other.arguments_.begin(), other.arguments_.end());
    compressedArguments_.insert(compressedArguments_.end(), other.compressedArguments_.begin(),
                                other.compressedArguments_.end());
}

// Replaces a list where mergeArguments would append to it. A list that is empty on this side
// leaves the target's list as it was.
void FLArgumentCarrier::copyArgumentsTo(FLArgumentCarrier &other) const {
    if (!arguments_.empty())
        other.arguments_ = arguments_;
    if (!compressedArguments_.empty())
        other.compressedArguments_ = compressedArguments_;
}

// Order matters, and the packed form is compared as it is: the same argument held plain on one
// side and compressed on the other makes the carriers differ.
bool FLArgumentCarrier::sameArguments(const FLArgumentCarrier &other) const {
    return arguments_ == other.arguments_ && compressedArguments_ == other.compressedArguments_;
}

size_t FLArgumentCarrier::argumentsHash() const {
    return wire::hashList(arguments_) ^ wire::hashList(compressedArguments_);
}

void FLArgumentCarrier::putArguments(platform::Value &d) const {
    if (!arguments_.empty())
        d.set("argument", dictionaries(arguments_));
    if (!compressedArguments_.empty())
        d.set("compressedArgument", dictionaries(compressedArguments_));
}

// FLMessage

size_t FLMessage::computeByteSize() const {
    // The 1 is the tag, which fits one byte for field numbers up to 15. Type 300 needs two varint
    // bytes, so the field takes 3 in all.
    size_t size = type_.has ? 1 + protobuf::int32Size(type_.value) : 0;
    size += argumentsSize(2);
    if (senderUUID_)
        size += wire::textSize(4, senderUUID_->size());
    return size + doubleSize(sentTimestamp_, kTimingField) +
           doubleSize(enqueuedTimeInterval_, kEnqueuedField);
}

// Fields go out in ascending order of their numbers, with the arguments as 2 and 3 between type
// and sender.
void FLMessage::writeTo(ProtoWriter &writer) const {
    if (type_.has)
        writer.writeInt32Field(1, type_.value);
    writeArguments(writer, 2);
    if (senderUUID_)
        writer.writeStringField(4, *senderUUID_);
    writeDouble(writer, sentTimestamp_, kTimingField);
    writeDouble(writer, enqueuedTimeInterval_, kEnqueuedField);
}

bool FLMessage::readFrom(ProtoReader &reader) {
    return wire::readFields(reader, [&](uint32_t field, uint32_t) -> std::optional<bool> {
        switch (field) {
        case 1:
            return wire::readScalarInt32(reader, type_);
        case 4:
            return wire::readText(reader, senderUUID_);
        case kTimingField:
            return wire::readScalarDouble(reader, sentTimestamp_);
        case kEnqueuedField:
            return wire::readScalarDouble(reader, enqueuedTimeInterval_);
        default:
            // Fields 2 and 3, the plain and compressed arguments, are handled here; any other
            // number comes back as nullopt.
            return readArgument(reader, field, 2);
        }
    });
}

void FLMessage::mergeFrom(const FLMessage &other) {
    mergeScalar(type_, other.type_);
    mergeArguments(other);
    if (other.senderUUID_)
        senderUUID_ = other.senderUUID_;
    mergeScalar(sentTimestamp_, other.sentTimestamp_);
    mergeScalar(enqueuedTimeInterval_, other.enqueuedTimeInterval_);
}

// Differs from a merge into `other` only in the arguments, which are replaced rather than
// appended. Fields not set here keep the target's value.
void FLMessage::copyTo(FLMessage &other) const {
    mergeScalar(other.type_, type_);
    copyArgumentsTo(other);
    if (senderUUID_)
        other.senderUUID_ = senderUUID_;
    mergeScalar(other.sentTimestamp_, sentTimestamp_);
    mergeScalar(other.enqueuedTimeInterval_, enqueuedTimeInterval_);
}

bool FLMessage::operator==(const FLMessage &other) const {
    return type_ == other.type_ && sameArguments(other) && senderUUID_ == other.senderUUID_ &&
           sentTimestamp_ == other.sentTimestamp_ && enqueuedTimeInterval_ == other.enqueuedTimeInterval_;
}

size_t FLMessage::hash() const {
    return (type_.has ? wire::hashInteger(static_cast<uint32_t>(type_.value)) : 0) ^ argumentsHash() ^
           wire::hashOptional(senderUUID_) ^ hashDouble(sentTimestamp_) ^ hashDouble(enqueuedTimeInterval_);
}

// Compressed arguments appear in their packed form, since nothing here expands them.
platform::Value FLMessage::dictionaryRepresentation() const {
    platform::Value d = platform::Value::dictionary();
    if (type_.has)
        d.set("type", messageTypeName(type_.value));
    putArguments(d);
    if (senderUUID_)
        d.set("senderUUID", *senderUUID_);
    putDouble(d, "sentTimestamp", sentTimestamp_);
    putDouble(d, "enqueuedTimeInterval", enqueuedTimeInterval_);
    return d;
}

std::string FLMessage::description() const {
    return describeMessage("FLMessage", this, dictionaryRepresentation());
}

std::string FLMessage::shortDebugDescription() const {
    return FLMessageLogger::shortDebugDescriptionForMessage(*this);
}

// FLReply

size_t FLReply::computeByteSize() const {
    size_t size = argumentsSize(1);
    if (senderUUID_)
        size += wire::textSize(3, senderUUID_->size());
    return size + doubleSize(responseTime_, kTimingField) + doubleSize(enqueuedTimeInterval_, kEnqueuedField);
}

void FLReply::writeTo(ProtoWriter &writer) const {
    writeArguments(writer, 1);
    if (senderUUID_)
        writer.writeStringField(3, *senderUUID_);
    writeDouble(writer, responseTime_, kTimingField);
    writeDouble(writer, enqueuedTimeInterval_, kEnqueuedField);
}

bool FLReply::readFrom(ProtoReader &reader) {
    return wire::readFields(reader, [&](uint32_t field, uint32_t) -> std::optional<bool> {
        switch (field) {
        case 3:
            return wire::readText(reader, senderUUID_);
        case kTimingField:
            return wire::readScalarDouble(reader, responseTime_);
        case kEnqueuedField:
            return wire::readScalarDouble(reader, enqueuedTimeInterval_);
        default:
            // Takes fields 1 and 2, the two argument lists of a reply.
            return readArgument(reader, field, 1);
        }
    });
}

void FLReply::mergeFrom(const FLReply &other) {
    mergeArguments(other);
    if (other.senderUUID_)
        senderUUID_ = other.senderUUID_;
    mergeScalar(responseTime_, other.responseTime_);
    mergeScalar(enqueuedTimeInterval_, other.enqueuedTimeInterval_);
}

// Argument lists that are not empty replace the target's, unlike in mergeFrom; the other fields
// are carried over only if set.
void FLReply::copyTo(FLReply &other) const {
    copyArgumentsTo(other);
    if (senderUUID_)
        other.senderUUID_ = senderUUID_;
    mergeScalar(other.responseTime_, responseTime_);
    mergeScalar(other.enqueuedTimeInterval_, enqueuedTimeInterval_);
}

bool FLReply::operator==(const FLReply &other) const {
    return sameArguments(other) && senderUUID_ == other.senderUUID_ && responseTime_ == other.responseTime_ &&
           enqueuedTimeInterval_ == other.enqueuedTimeInterval_;
}

size_t FLReply::hash() const {
    return argumentsHash() ^ wire::hashOptional(senderUUID_) ^ hashDouble(responseTime_) ^
           hashDouble(enqueuedTimeInterval_);
}

platform::Value FLReply::dictionaryRepresentation() const {
    platform::Value d = platform::Value::dictionary();
    putArguments(d);
    if (senderUUID_)
        d.set("senderUUID", *senderUUID_);
    putDouble(d, "responseTime", responseTime_);
    putDouble(d, "enqueuedTimeInterval", enqueuedTimeInterval_);
    return d;
}

std::string FLReply::description() const {
    return describeMessage("FLReply", this, dictionaryRepresentation());
}

} // namespace fl
