// Digests through the layer's OpenSSL context. Fetched algorithms are cached for the process, since
// fetching is far slower than hashing a short input.
#include <security/digest.h>

#include "openssl_context.h"

#include <openssl/hmac.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::security {

namespace {

// Computes digests and HMACs over memory, streams and files, with the algorithms fetched from the
// layer's library context. The one-shot function and the Digest class share the cached algorithms,
// and digestFile feeds a Digest piece by piece. A Digest is used in the order construct, update as
// often as needed, then final. The first request fetches all three algorithms, whichever is asked
// for, and they are kept until the process ends.
const EVP_MD *fetchedDigest(DigestAlgorithm algorithm) {
    static EVP_MD *md5 = EVP_MD_fetch(detail::libraryContext(), "MD5", nullptr);
    static EVP_MD *sha1 = EVP_MD_fetch(detail::libraryContext(), "SHA1", nullptr);
    static EVP_MD *sha256 = EVP_MD_fetch(detail::libraryContext(), "SHA256", nullptr);
    switch (algorithm) {
    case DigestAlgorithm::MD5:
        return md5;
    case DigestAlgorithm::SHA1:
        return sha1;
    case DigestAlgorithm::SHA256:
        break;
    }
    return sha256;
}

} // namespace

// The output buffers are sized from this before OpenSSL writes to them, so it has to agree with
// the algorithm that fetchedDigest picks.
size_t digestLength(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::MD5:
        return kMD5Length;
    case DigestAlgorithm::SHA1:
        return kSHA1Length;
    case DigestAlgorithm::SHA256:
        break;
    }
    return kSHA256Length;
}

struct Digest::Context {
    detail::MdCtxPtr md{EVP_MD_CTX_new()};
};

Digest::Digest(DigestAlgorithm algorithm) : algorithm_(algorithm), context_(std::make_unique<Context>()) {
    EVP_DigestInit_ex2(context_->md.get(), fetchedDigest(algorithm), nullptr);
}

// Defaulted here rather than in the class, since destroying the owned Context needs its full
// definition, which is in this file.
Digest::~Digest() = default;
Digest::Digest(Digest &&) noexcept = default;
Digest &Digest::operator=(Digest &&) noexcept = default;

void Digest::update(Bytes bytes) {
    if (!bytes.empty())
        EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size());
}

// Finishes the context without starting it again, so this ends the use of the object; a new digest
// needs a new Digest.
Data Digest::final() {
    Data out(digestLength(algorithm_));
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md.get(), out.data(), &length);
    out.resize(length);
    return out;
}

Data digest(DigestAlgorithm algorithm, Bytes bytes) {
    Data out(digestLength(algorithm));
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, fetchedDigest(algorithm), nullptr);
    out.resize(length);
    return out;
}

std::string lowerHex(Bytes bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        // The high half goes first, so the byte 0xa7 becomes "a7".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

Data hmacSHA256(Bytes key, Bytes message) {
    Data out(kSHA256Length);
    size_t length = 0;
    // EVP_Q_mac rejects a null key pointer even for an empty key.
    static const uint8_t kNoKey = 0;
    EVP_Q_mac(detail::libraryContext(), "HMAC", nullptr, "SHA256", nullptr,
              key.empty() ? &kNoKey : key.data(), key.size(), message.data(), message.size(), out.data(),
              out.size(), &length);
    out.resize(length);
    return out;
}

Result<Data> digestFile(DigestAlgorithm algorithm, const std::filesystem::path &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, path.string());
    // Hashing in pieces keeps memory use at one piece whatever the file size, and an empty file
    // yields the digest of no bytes.
    Digest running(algorithm);
    std::vector<uint8_t> piece(kFileDigestPieceSize);
    for (;;) {
        ssize_t n = ::read(fd, piece.data(), piece.size());
        // A read interrupted by a signal has consumed nothing and is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved before closing, because close may overwrite errno and the caller would get the
            // wrong reason.
            int err = errno;
            ::close(fd);
            return Error::posix(err, path.string());
        }
        if (n == 0)
            break;
        // A read may return less than a full piece, so just the n bytes received are hashed.
        running.update(Bytes(piece.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    return running.final();
}

} // namespace platform::security
