/*
 * Parses the same bytes as a message and as a reply, and aborts if what parsed changes when
 * written and read back; the descriptions are made only to exercise them.
 */
#include <FLMessages/message.h>

#include <cstdlib>
#include <span>

namespace {

template <typename M> void roundTrip(std::span<const uint8_t> bytes) {
    auto message = protobuf::ProtoMessage::fromData<M>(bytes);
    if (!message)
        return;
    // The input itself is not compared, since it may encode the same message differently; only the
    // two writings must match.
    const std::vector<uint8_t> written = message->data();
    auto again = protobuf::ProtoMessage::fromData<M>(written);
    if (!again || !(*again == *message) || again->data() != written)
        std::abort();
    (void)message->description();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    roundTrip<fl::FLMessage>(bytes);
    roundTrip<fl::FLReply>(bytes);
    if (auto message = protobuf::ProtoMessage::fromData<fl::FLMessage>(bytes))
        (void)message->shortDebugDescription();
    return 0;
}
