// FLMessage (a request or unsolicited notice) and FLReply (the answer to one request): both carry
// arguments, plain and compressed, and the argument operations on them.
#pragma once

#include <FLMessages/argument.h>
#include <FLMessages/reply_info.h>

#include <memory>

namespace fl {

// What FLMessage and FLReply share: the two argument lists and the operations on them.
class FLArgumentCarrier : public protobuf::ProtoMessage {
public:
    FL_LIST_FIELD(FLArgument, arguments, Arguments, argument, Argument)
    FL_LIST_FIELD(FLCompressedArgument, compressedArguments, CompressedArguments, compressedArgument,
                  CompressedArgument)

    // The first argument in list order with this tag (compressed ones are not searched), or none.
    const FLArgument *argumentForTag(int32_t tag) const;
    // Appends the argument compressed with `compressionType` when that compresses, otherwise as it is.
    void addArgument(const FLArgument &argument, int32_t compressionType);
    // Expands every compressed argument onto the end of `arguments`, in order, and clears the
    // compressed list. On the first that cannot be expanded answers false at once: the ones
    // expanded before it stay appended and the compressed list is left as it was. One payload's
    // expansions together never exceed the expansion cap.
    bool decompressArguments();

protected:
    size_t argumentsSize(uint32_t argumentField) const;
    void writeArguments(protobuf::ProtoWriter &writer, uint32_t argumentField) const;
    // Reads field `argumentField` or the one after it; none for another field.
    std::optional<bool> readArgument(protobuf::ProtoReader &reader, uint32_t field, uint32_t argumentField);
    void mergeArguments(const FLArgumentCarrier &other);
    void copyArgumentsTo(FLArgumentCarrier &other) const;
    bool sameArguments(const FLArgumentCarrier &other) const;
    size_t argumentsHash() const;
    void putArguments(platform::Value &dictionary) const;

    std::vector<FLArgument> arguments_;
    std::vector<FLCompressedArgument> compressedArguments_;
};

class FLMessage : public FLArgumentCarrier {
public:
    FL_SCALAR_FIELD(int32_t, type, Type)
    FL_OBJECT_FIELD(std::string, senderUUID, SenderUUID)
    FL_SCALAR_FIELD(double, sentTimestamp, SentTimestamp)
    FL_SCALAR_FIELD(double, enqueuedTimeInterval, EnqueuedTimeInterval)

    FL_MESSAGE_OPERATIONS(FLMessage)
    // The one-line form the connection's log lines use.
    std::string shortDebugDescription() const;

    // The reply information the connection attached to this incoming request, or none.
    std::shared_ptr<const FLReplyInfo> replyInfo() const { return replyInfo_.get(); }
    void setReplyInfo(std::shared_ptr<const FLReplyInfo> info) { replyInfo_.set(std::move(info)); }

private:
    Scalar<int32_t> type_;
    std::optional<std::string> senderUUID_;
    Scalar<double> sentTimestamp_;
    Scalar<double> enqueuedTimeInterval_;
    FLReplyInfoSlot replyInfo_;
};

class FLReply : public FLArgumentCarrier {
public:
    FL_OBJECT_FIELD(std::string, senderUUID, SenderUUID)
    FL_SCALAR_FIELD(double, responseTime, ResponseTime)
    FL_SCALAR_FIELD(double, enqueuedTimeInterval, EnqueuedTimeInterval)

    FL_MESSAGE_OPERATIONS(FLReply)

private:
    std::optional<std::string> senderUUID_;
    Scalar<double> responseTime_;
    Scalar<double> enqueuedTimeInterval_;
};

} // namespace fl
