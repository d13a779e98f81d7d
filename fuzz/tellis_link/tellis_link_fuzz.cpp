// The link as a peer writes it: a stream of frames. Frames are cut as the reader cuts them; every
// frame that decodes must encode and decode again to the same body (unless it holds a null, which a
// binary property list can carry and no writer writes); hello and proof frames go
// through the hello exchange's readers and key matching, payload, chunk and cancel frames through
// the assembler (files staged in a device root of the fuzzer's own), which must leave no staging
// file behind once the stream ends.
#include <TellisDaemon/assembler.h>
#include <TellisDaemon/frame.h>
#include <TellisDaemon/handshake.h>

#include <foundation/files.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace platform;
using namespace tellis::link;

namespace {

constexpr const char *kStaging = "/var/Staging";

char gRoot[] = "/tmp/tellis-link-fuzz-XXXXXX";

// A device root for the fuzzer's staging files, made once and removed at exit.
bool makeRoot() {
    if (!::mkdtemp(gRoot))
        std::abort();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gRoot, ec);
    });
    ::setenv("DEVICE_ROOT", gRoot, 1);
    if (!files::createFolder(kStaging, true, 0700).ok())
        std::abort();
    return true;
}

Data joined(const plist::GatheredBinary &frame) {
    Data out;
    size_t from = 0;
    for (const auto &piece : frame.pieces) {
        out.insert(out.end(), frame.bytes.begin() + static_cast<ptrdiff_t>(from),
                   frame.bytes.begin() + static_cast<ptrdiff_t>(piece.at));
        out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
        from = piece.at;
    }
    out.insert(out.end(), frame.bytes.begin() + static_cast<ptrdiff_t>(from), frame.bytes.end());
    return out;
}

void handshake(const Frame &frame) {
    static const Hello self{"FUZZ-SELF", Data(kNonceLength, 1)};
    static const Hello peer{"FUZZ-PEER", Data(kNonceLength, 2)};
    static const std::vector<Data> keys{Data(32, 3), Data(32, 4)};
    if (frame.type == FrameType::Hello) {
        if (auto hello = parseHello(frame.body); hello.ok()) {
            if (hello->identifier.empty() || hello->nonce.size() != kNonceLength)
                std::abort();
            (void)proof(keys[0], self, *hello);
        }
    } else if (frame.type == FrameType::Proof) {
        if (auto proofs = parseProofs(frame.body); proofs.ok()) {
            if (proofs->size() > kMaximumProofs)
                std::abort();
            (void)matchingKey(keys, *proofs, peer, self);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool rooted = makeRoot();
    (void)rooted;
    {
        Assembler assembler(
            "fuzz", kStaging, 1u << 20,
            {[](IncomingPayload payload) {
                 if (payload.header.size !=
                     (payload.stagingPath.empty() ? payload.bytes.size() : payload.header.size))
                     std::abort();
                 if (!payload.stagingPath.empty())
                     (void)files::removeItem(payload.stagingPath);
             },
             [](std::string, Error) {}});
        size_t at = 0;
        while (at + 4 <= size) {
            auto length = decodeLength(data + at);
            if (!length.ok() || at + 4 + *length > size)
                break;
            Data bytes(data + at + 4, data + at + 4 + *length);
            at += 4 + *length;
            auto frame = decodeFrame(bytes);
            if (!frame.ok())
                break;
            // A binary property list may hold a null, which no writer writes; anything else goes back.
            if (auto encoded = encodeFrame(frame->type, frame->body); encoded.ok()) {
                Data again = joined(*encoded);
                auto decoded = decodeFrame(Data(again.begin() + 4, again.end()));
                if (!decoded.ok() || decoded->type != frame->type || !(decoded->body == frame->body))
                    std::abort();
            }
            handshake(*frame);
            if (frame->type == FrameType::Payload || frame->type == FrameType::Chunk ||
                frame->type == FrameType::Cancel) {
                std::string reason;
                if (!assembler.take(*frame, reason))
                    break;
            }
        }
    }
    auto left = files::listFolder(kStaging);
    if (!left.ok() || !left->empty())
        std::abort();
    return 0;
}
