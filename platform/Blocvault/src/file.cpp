/*
 * Describes a transfer file as text and derives its content signature: one version byte followed
 * by the file's SHA-256 digest, which signatureHex writes as lowercase hex. A path that cannot be
 * resolved or a digest that fails comes back as that step's error.
 */
#include <Blocvault/controller.h>

#include <foundation/device_root.h>
#include <security/digest.h>

namespace blocvault {

std::string BlocvaultFile::description() const {
    return "<BlocvaultFile id=" + identifier + " path=" + localPath + " size=" + std::to_string(fileSize) +
           " requestor=" + requestorID + ">";
}

std::string signatureHex(const platform::Data &signature) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : signature) {
        // High half first, so the byte 0x1f becomes "1f".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

platform::Result<platform::Data> fileSignature(const std::string &path) {
    auto host = platform::device::hostPath(path);
    if (!host.ok())
        return host.error();
    auto digest = platform::security::digestFile(platform::security::DigestAlgorithm::SHA256, *host);
    if (!digest.ok())
        return digest.error();
    // One byte plus the 32 of the digest makes 33, or 66 hex digits.
    platform::Data signature{kSignatureVersion};
    signature.insert(signature.end(), digest->begin(), digest->end());
    return signature;
}

} // namespace blocvault
