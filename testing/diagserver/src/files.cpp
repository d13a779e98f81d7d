// The file routes: result files received and checked, assets and the strings table served, and
// the fixture folder they come from.
#include "state.h"

#include <foundation/text.h>
#include <foundation/url.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

namespace testing_diagserver {
namespace {

// Writes the high half of each byte first and in lower case, so the byte 0x4f becomes "4f".
std::string hex(const unsigned char *bytes, unsigned length) {
    static const char *digits = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

class MD5 {
public:
    MD5() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_md5(), nullptr); }
    ~MD5() { EVP_MD_CTX_free(context_); }
    MD5(const MD5 &) = delete;
    MD5 &operator=(const MD5 &) = delete;
    void add(const void *data, size_t size) { EVP_DigestUpdate(context_, data, size); }
    // Finishes the context, so it is called once, after the last add().
    std::string hexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(context_, digest, &length);
        return hex(digest, length);
    }

private:
    EVP_MD_CTX *context_;
};

// Changes only the first digit, so the result still has the form of a digest: "0c.." becomes
// "1c..", and "a3.." becomes "03..".
std::string wrongDigest(const std::string &md5) {
    std::string wrong = md5;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    return wrong;
}

} // namespace

std::string md5Hex(std::string_view bytes) {
    MD5 digest;
    digest.add(bytes.data(), bytes.size());
    return digest.hexDigest();
}

std::optional<std::string> md5OfFile(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    MD5 digest;
    std::vector<char> piece(1 << 20);
    // The last read usually comes up short and fails, yet gcount() still tells how many bytes
    // arrived. A file of 1.5 MiB is hashed as one full piece and one of 0.5 MiB; an empty file
    // adds nothing and gets the digest of no bytes.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        digest.add(piece.data(), static_cast<size_t>(in.gcount()));
    return digest.hexDigest();
}

Reply DiagserverStandin::State::resultFile(const RecordedRequest &request, const std::string &rest) {
    // "results/<test>/data/<name>"
    const size_t data = rest.find("/data/");
    Upload upload;
    // "results/" has 8 characters and "/data/" has 6. For "results/12/data/log.txt" the search
    // gives 10, so the test is the 2 characters from 8, "12", and the name starts at 16. routeOf()
    // picks this route only when "/data/" is there.
    upload.test = platform::parseInt64(rest.substr(8, data - 8)).value_or(0);
    upload.name = platform::percentDecode(rest.substr(data + 6)).value_or(rest.substr(data + 6));
    for (const char *field : {"Diagnostic-Session-ID", "Diagnostic-Device-ID", "RQT-file-sequence",
                              "RQT-total-files", "RQT-file-MD5", "RQT-file-size", "Content-Type"})
        if (auto value = request.header(field))
            upload.fields[field] = *value;
    upload.size = request.bodyLength;
    // A body with a path is hashed from its file. This happens before the mutex is taken, so a
    // large upload does not hold up the other requests.
    upload.md5 = request.bodyPath.empty() ? md5Hex(request.body) : md5OfFile(request.bodyPath).value_or("");
    // Both comparisons are between exact strings: a digest sent in upper case is a mismatch, and
    // so is a missing header, which reads as empty.
    upload.matches = upload.fields["RQT-file-MD5"] == upload.md5 &&
                     upload.fields["RQT-file-size"] == std::to_string(upload.size);
    // violation() takes the mutex itself, so it has to come before the lock below.
    if (!upload.matches)
        violation(request, "the body does not match its RQT-file-MD5 and RQT-file-size");
    std::lock_guard lock(mutex);
    if (!request.bodyPath.empty()) {
        // The number is taken under the lock, and discardUploads() leaves the entries in place, so
        // no two uploads get the same file name.
        upload.path = uploadFolder + "/upload-" + std::to_string(uploads.size() + 1);
        std::error_code ec;
        std::filesystem::rename(request.bodyPath, upload.path, ec);
    }
    // A mismatched upload is kept as well, with matches false, so that a test can look at what was
    // sent.
    uploads.push_back(upload);
    return upload.matches
               ? envelopeReply("NoError")
               : envelopeReply("ServiceMinorError",
                               platform::Value::dictionary({{"reason", "digest or size mismatch"}}));
}

Reply DiagserverStandin::State::asset(const std::string &encodedName) {
    const std::string name = platform::percentDecode(encodedName).value_or(encodedName);
    std::lock_guard lock(mutex);
    auto it = assets.find(name);
    if (it == assets.end())
        return rawReply("no such asset", 404);
    const AssetEntry &entry = it->second;
    Reply reply;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    switch (entry.mode) {
    case DigestMode::Lower:
        reply.headers.emplace_back("RQT-file-MD5", entry.md5);
        break;
    case DigestMode::Upper:
        reply.headers.emplace_back("RQT-file-MD5", platform::uppercased(entry.md5));
        break;
    case DigestMode::Wrong:
        reply.headers.emplace_back("RQT-file-MD5", wrongDigest(entry.md5));
        break;
    case DigestMode::Missing:
        break;
    }
    // putAsset() fills only the bytes, while putAssetFile() and loadFixtures() fill only the path.
    reply.body = entry.bytes;
    reply.bodyFile = entry.hostPath;
    return reply;
}

Reply DiagserverStandin::State::stringsRoute() {
    std::lock_guard lock(mutex);
    if (!strings)
        return rawReply("no strings", 404);
    return {200, {{"Content-Type", "text/plain; charset=utf-8"}}, *strings};
}

// Only a missing folder is an error; the assets and the strings table are each optional inside it.
// Assets are taken from the top level of "assets" alone and are served under their plain file
// names.
platform::Status loadFixtures(DiagserverStandin::State &state, const std::string &folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return platform::Error::make(platform::kPOSIXErrorDomain, ENOENT, "no fixture folder " + folder);
    const fs::path assets = fs::path(folder) / "assets";
    if (fs::is_directory(assets, ec))
        for (const auto &entry : fs::directory_iterator(assets)) {
            if (!entry.is_regular_file())
                continue;
            AssetEntry asset;
            asset.hostPath = entry.path().string();
            asset.md5 = md5OfFile(asset.hostPath).value_or("");
            // Taken for each file in turn, after the hashing, so the lock is held only while the
            // entry is stored.
            std::lock_guard lock(state.mutex);
            state.assets[entry.path().filename().string()] = std::move(asset);
        }
    const fs::path strings = fs::path(folder) / "strings" / "Localizable.strings";
    if (fs::is_regular_file(strings, ec)) {
        std::ifstream in(strings, std::ios::binary);
        std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::lock_guard lock(state.mutex);
        state.strings = std::move(table);
    }
    return {};
}

// ---- Scripts of the test-facing interface ----

void DiagserverStandin::putAsset(const std::string &name, std::string bytes, DigestMode mode) {
    AssetEntry entry;
    // The digest has to be taken before the bytes are moved into the entry.
    entry.md5 = md5Hex(bytes);
    entry.bytes = std::move(bytes);
    entry.mode = mode;
    std::lock_guard lock(state_->mutex);
    state_->assets[name] = std::move(entry);
}

void DiagserverStandin::putAssetFile(const std::string &name, const std::string &hostPath, DigestMode mode) {
    AssetEntry entry;
    entry.hostPath = hostPath;
    entry.md5 = md5OfFile(hostPath).value_or("");
    entry.mode = mode;
    std::lock_guard lock(state_->mutex);
    state_->assets[name] = std::move(entry);
}

// Meant to follow putAsset() or putAssetFile(), since those replace the whole entry, its mode
// included.
void DiagserverStandin::setAssetDigest(const std::string &name, DigestMode mode) {
    std::lock_guard lock(state_->mutex);
    state_->assets[name].mode = mode;
}

void DiagserverStandin::setStrings(std::string table) {
    std::lock_guard lock(state_->mutex);
    state_->strings = std::move(table);
}

} // namespace testing_diagserver
