#include <Faultscribe/ktrace_image.h>

#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<uint8_t> room(Faultscribe::decodeRoom(size));
    (void)Faultscribe::decodeTraceBase64(text, room.data(), room.size());
    // A room that is too small must stop the decoding, not overrun it.
    std::vector<uint8_t> small(room.size() / 2);
    (void)Faultscribe::decodeTraceBase64(text, small.data(), small.size());
    return 0;
}
