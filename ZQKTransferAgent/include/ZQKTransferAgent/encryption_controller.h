// Encryption and decryption of attachment files through the message-protection framework's stream
// functions, into a new temporary file; the work runs on the low-priority global queue and every
// completion on the main queue.
//
// Invariants: the key is never read, stored or logged here; a failure hands back no output and
// leaves no output file; a missing module or function behaves as result 1.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zqkagent {

// (input path, success, output path, key, result 0 or 300)
using EncryptCompletion =
    std::function<void(const std::optional<std::string> &, bool, const std::optional<std::string> &,
                       const std::optional<platform::Data> &, int64_t)>;
// (input path, success, output path, result 0 or 301)
using DecryptCompletion = std::function<void(const std::optional<std::string> &, bool,
                                             const std::optional<std::string> &, int64_t)>;

class ZQKTransferEncryptionController {
public:
    static ZQKTransferEncryptionController &sharedInstance();
    void encryptURL(const std::optional<std::string> &path, EncryptCompletion completion);
    void decryptURL(const std::optional<std::string> &path, const std::optional<platform::Data> &key,
                    const std::optional<std::string> &outputFileName, DecryptCompletion completion);
};

} // namespace zqkagent
