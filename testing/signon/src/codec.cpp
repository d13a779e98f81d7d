// The service side of the sign-on wire formats on OpenSSL, zlib and the platform's property lists.
#include <testing/signon/codec.h>

#include <foundation/base64.h>
#include <foundation/plist.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <memory>

namespace testing_signon::codec {
namespace {

using platform::Data;
using platform::Error;
using platform::Result;
using platform::Value;

// The free function is part of the type, so these pointers store no function pointer and need none
// when they are made.
template <typename T, void (*F)(T *)> struct Deleter {
    void operator()(T *p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// Inflated tickets above this are refused (a real one is a few kilobytes).
constexpr size_t kMaxInflatedTicket = 1 << 20;

Error fail(CodecError code, std::string description) {
    return Error::make(kCodecErrorDomain, code, std::move(description));
}

Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }
std::string text(const Data &d) { return std::string(d.begin(), d.end()); }

// Parsed on the first call and kept for the life of the process. The array owns the keys, so
// callers borrow the pointer and must not free it. The numeric value of a KeyId is the index, so
// the ids must stay within 0 to 4.
const EVP_PKEY *parsedKey(KeyId id) {
    static const std::array<KeyPtr, 5> keys = [] {
        std::array<KeyPtr, 5> parsed;
        for (KeyId k : {KeyId::Production, KeyId::Other, KeyId::Next, KeyId::Expired, KeyId::Unanchored}) {
            const std::string &pem = key(k).privateKeyPEM;
            // The BIO reads the string in place without copying it. That works because the keyring
            // behind key() is static and outlives the BIO.
            BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
            parsed[static_cast<size_t>(k)] = KeyPtr(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
            BIO_free(bio);
        }
        return parsed;
    }();
    return keys[static_cast<size_t>(id)].get();
}

// Encryption takes input of any length, even none; decryption needs a whole, non-zero number of
// 16-byte blocks. With the default padding a wrong key usually fails in the final step, but now
// and then the garbage ends in valid padding, so callers must also check what the plain text
// holds.
std::optional<Data> aesECB(const Data &in, const Data &key, bool encrypt) {
    if (key.size() != 16 || (!encrypt && (in.empty() || in.size() % 16 != 0)))
        return std::nullopt;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes, so one spare block is enough. For 20 bytes in, the update writes
    // 16 and the final step 16, giving 32; for 32 bytes in, they write 32 and 16, giving 48.
    Data out(in.size() + 16);
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

Data digest(const EVP_MD *md, std::string_view in) {
    Data out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &n, md, nullptr);
    // The buffer starts at the largest digest size and is cut to the real one: 16 bytes for MD5,
    // 20 for SHA-1, 32 for SHA-256.
    out.resize(n);
    return out;
}

Result<Value> readPlist(const Data &data, const char *what) {
    auto value = platform::plist::readValue(data);
    if (!value.ok())
        return fail(kNotPropertyList, std::string(what) + " is not a property list");
    return std::move(value).value();
}

} // namespace

std::string lowerHex(const Data &in) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    out.reserve(in.size() * 2);
    for (uint8_t b : in) {
        // High half first: the byte 0xAF gives "a" from 10, then "f" from 15.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string sha256Hex(std::string_view in) { return lowerHex(digest(EVP_sha256(), in)); }
std::string md5Hex(std::string_view in) { return lowerHex(md5(in)); }
Data md5(std::string_view in) { return digest(EVP_md5(), in); }
Data sha1(std::string_view in) { return digest(EVP_sha1(), in); }

std::optional<Data> aesECBEncrypt(const Data &plain, const Data &key) { return aesECB(plain, key, true); }
std::optional<Data> aesECBDecrypt(const Data &cipher, const Data &key) { return aesECB(cipher, key, false); }

std::optional<Data> rsaEncrypt(KeyId id, const Data &plain) {
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new(const_cast<EVP_PKEY *>(parsedKey(id)), nullptr));
    size_t n = 0;
    // The call with a null output only asks for the largest output size; the second one encrypts
    // and sets n to the length written. This padding takes 11 bytes of the modulus, which leaves
    // ample room for a 16-byte AES key.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) != 1)
        return std::nullopt;
    Data out(n);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, plain.data(), plain.size()) != 1)
        return std::nullopt;
    out.resize(n);
    return out;
}

std::optional<Data> rsaDecrypt(KeyId id, const Data &cipher) {
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new(const_cast<EVP_PKEY *>(parsedKey(id)), nullptr));
    if (!ctx || cipher.empty() || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::nullopt;
    // Newer OpenSSL answers random bytes for bad padding unless told not to; older ones lack the knob.
    if (EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0") <= 0)
        ERR_clear_error();
    // On the way in n is the room in the buffer, on the way out the length of the plain text. The
    // modulus size is an upper bound for it, hence the resize afterwards.
    size_t n = static_cast<size_t>(EVP_PKEY_get_size(parsedKey(id)));
    Data out(n);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, cipher.data(), cipher.size()) != 1)
        return std::nullopt;
    out.resize(n);
    return out;
}

// Newlines and tabs go wherever they stand, inside text values as well as between elements; spaces
// and carriage returns stay. Text that must keep its line breaks does not survive this.
std::string stripped(std::string_view xml) {
    std::string out;
    out.reserve(xml.size());
    for (char c : xml)
        if (c != '\n' && c != '\t')
            out += c;
    return out;
}

Result<Value> decodeRequestBody(std::string_view body) {
    auto root = readPlist(bytes(body), "the request body");
    if (!root.ok())
        return root.error();
    const Value *header = root->find("Header");
    const Value *request = root->find("Request");
    if (!root->isDictionary() || !header || !header->isDictionary() || !request || !request->isDictionary())
        return fail(kBadShape, "the request body needs the dictionaries \"Header\" and \"Request\"");
    const Value *version = header->find("Version");
    // The type counts as well as the value: an integer 2 is refused, only the text "2" passes.
    if (!version || !version->isText() || *version->asText() != "2")
        return fail(kBadVersion, "\"Version\" is not the text \"2\"");
    return *request;
}

Result<std::string> encodeRequestBody(const Value &request) {
    auto xml = platform::plist::writeXML(
        Value::dictionary({{"Header", Value::dictionary({{"Version", "2"}})}, {"Request", request}}));
    if (!xml.ok())
        return xml.error();
    return std::move(xml).value();
}

// Opens in two steps: RSA turns "ek" into a 16-byte key, and AES under that key turns "enc" into
// the token's XML. It returns the id of the key that worked, which authenticate checks against the
// realm, and the XML text next to the parsed token.
Result<OpenedEnvelope> openEnvelope(const Value &envelope) {
    const Value *version = envelope.find("t");
    const Value *enc = envelope.find("enc");
    const Value *ek = envelope.find("ek");
    if (!envelope.isDictionary() || !version || !version->isText() || !enc || !enc->isData() || !ek ||
        !ek->isData())
        return fail(kBadShape, "the envelope needs \"t\" (text), \"enc\" and \"ek\" (data)");
    auto candidates = keysForVersion(*version->asText());
    if (candidates.empty())
        return fail(kUnknownKeyVersion, "no key has version " + *version->asText());
    bool keyOpened = false;
    // One version may name several keys, as Production and Other share theirs, so each is tried in
    // turn. This relies on rsaDecrypt failing on bad padding: random bytes in place of a failure
    // could pass for a key.
    for (KeyId id : candidates) {
        auto randomKey = rsaDecrypt(id, *ek->asData());
        if (!randomKey || randomKey->size() != 16)
            continue;
        // Remembers that "ek" opened under some key, so that the errors after the loop can tell a
        // wrong key from an unreadable "enc".
        keyOpened = true;
        auto plain = aesECBDecrypt(*enc->asData(), *randomKey);
        if (!plain)
            continue;
        // The library hands its text on up to the first null byte.
        std::string source = text(*plain);
        // Without a null byte find gives npos and min keeps the full size. With 10 bytes and the
        // first null at index 8, the text is cut to 8.
        source.resize(std::min(source.size(), source.find('\0')));
        auto token = platform::plist::readValue(bytes(source));
        if (!token.ok() || !token->isDictionary())
            continue;
        return OpenedEnvelope{id, std::move(*randomKey), std::move(source), std::move(token).value()};
    }
    if (!keyOpened)
        return fail(kKeyDoesNotOpen, "\"ek\" does not open under the keys of version " + *version->asText());
    return fail(kSourceDoesNotOpen, "\"enc\" does not open to a token dictionary");
}

// The version is the caller's choice and is not checked against id. An envelope naming a version
// that the key does not have is therefore possible, and openEnvelope refuses it. A fresh random
// key on each call makes two seals of one token differ.
Result<Value> sealEnvelope(const Value &token, KeyId id, std::string version) {
    auto xml = platform::plist::writeXML(token);
    if (!xml.ok())
        return xml.error();
    Data randomKey(16);
    if (RAND_bytes(randomKey.data(), static_cast<int>(randomKey.size())) != 1)
        return fail(kBadShape, "no random key");
    auto enc = aesECBEncrypt(bytes(stripped(*xml)), randomKey);
    auto ek = rsaEncrypt(id, randomKey);
    if (!enc || !ek)
        return fail(kBadShape, "sealing failed");
    return Value::dictionary(
        {{"t", std::move(version)}, {"enc", std::move(*enc)}, {"ek", std::move(*ek)}, {"ex", "external"}});
}

// Peels off the prefix, Base64, zlib and the property list in that order, with an error code of
// its own for each layer. Only the outermost dictionary is checked here; its entries are left to
// openEnvelope.
Result<Value> decodeTicket(std::string_view ticket) {
    const std::string_view prefix = kTicketPrefix;
    if (ticket.substr(0, prefix.size()) != prefix)
        return fail(kNoTicketPrefix, "the ticket does not start with \"ZTMTKN\"");
    auto compressed = platform::base64Decode(ticket.substr(prefix.size()));
    if (!compressed || compressed->empty())
        return fail(kBadBase64, "the ticket is not Base64");

    // The zeroed fields matter: inflateInit reads the allocator pointers, and null selects zlib's
    // own.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return fail(kBadCompression, "zlib would not start");
    // The stream reads from this buffer directly, so compressed must stay unchanged until
    // inflateEnd.
    stream.next_in = compressed->data();
    stream.avail_in = static_cast<uInt>(compressed->size());
    Data inflated;
    int status = Z_OK;
    std::array<uint8_t, 16384> chunk{};
    while (status == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // What avail_out leaves over is the unused part of the chunk: with 16,000 of 16,384 left,
        // 384 bytes are appended.
        inflated.insert(inflated.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
        // Checked after each chunk, so memory use passes the limit by one chunk at most. Setting
        // status rather than returning ends the loop and still reaches inflateEnd, which frees the
        // stream.
        if (inflated.size() > kMaxInflatedTicket)
            status = Z_MEM_ERROR;
        else if (status == Z_BUF_ERROR && stream.avail_in == 0)
            status = Z_DATA_ERROR; // the input ended before the stream did
    }
    // Input left over after the end of the stream also refuses the ticket.
    const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete)
        return fail(kBadCompression, "the ticket does not inflate");

    auto envelope = readPlist(inflated, "the ticket");
    if (!envelope.ok())
        return envelope.error();
    if (!envelope->isDictionary())
        return fail(kBadShape, "the ticket does not hold a dictionary");
    return std::move(envelope).value();
}

Result<std::string> encodeTicket(const Value &envelope) {
    auto xml = platform::plist::writeXML(envelope);
    if (!xml.ok())
        return xml.error();
    const std::string source = stripped(*xml);
    // compressBound gives the worst case for this input. compress2 takes length as the room
    // available and puts the real size in it, so the resize must come after the call.
    uLongf length = compressBound(static_cast<uLong>(source.size()));
    Data out(length);
    if (compress2(out.data(), &length, reinterpret_cast<const Bytef *>(source.data()),
                  static_cast<uLong>(source.size()), 9) != Z_OK)
        return fail(kBadCompression, "compression failed");
    out.resize(length);
    return std::string(kTicketPrefix) + platform::base64Encode(out);
}

// Only "1.0" selects MD5; every other version, unknown ones included, gets SHA-256. Both come out
// as lower-case hex text, and tgtKey takes that text, not the raw digest.
std::string passwordHash(std::string_view password, std::string_view formatVersion) {
    return formatVersion == "1.0" ? md5Hex(password) : sha256Hex(password);
}

Data tgtKey(std::string_view hash, std::string_view deviceID, uint64_t creationMilliseconds,
            std::string_view nonce, std::string_view formatVersion) {
    std::string material;
    // The parts are joined without separators, and the time is written in decimal. Hash "ab",
    // device "D1", time 5, nonce "N" and version "2.0" give "abD15N2.0". Any change of order or
    // spelling gives another key, and the client can no longer open its token.
    material.append(hash)
        .append(deviceID)
        .append(std::to_string(creationMilliseconds))
        .append(nonce)
        .append(formatVersion);
    Data key = sha1(material);
    // SHA-1 gives 20 bytes and AES-128 takes 16, so the last four are dropped.
    key.resize(16);
    return key;
}

// Takes everything but the password from the token, including the format that picks the hash. A
// field that is missing or of the wrong type gives no key, as does a "d" that does not fit an
// unsigned number.
std::optional<Data> tgtKeyFor(const Value &token, std::string_view password) {
    const Value *format = token.find("a");
    const Value *device = token.find("h");
    const Value *created = token.find("d");
    const Value *nonce = token.find("o");
    if (!format || !format->isText() || !device || !device->isText() || !created || !created->isInteger() ||
        !nonce || !nonce->isText())
        return std::nullopt;
    auto ms = created->asUInt64();
    if (!ms)
        return std::nullopt;
    const std::string &version = *format->asText();
    return tgtKey(passwordHash(password, version), *device->asText(), *ms, *nonce->asText(), version);
}

Result<Data> encryptTGT(const Value &tgt, const Data &key) {
    auto xml = platform::plist::writeXML(tgt);
    if (!xml.ok())
        return xml.error();
    // The XML is sealed as written, with its line breaks, unlike the text in sealEnvelope and
    // encodeTicket.
    auto sealed = aesECBEncrypt(bytes(*xml), key);
    if (!sealed)
        return fail(kBadShape, "the TGT key is not 16 bytes");
    return std::move(*sealed);
}

// Any readable property list is returned, not only a dictionary, so callers must check the type
// themselves.
Result<Value> decryptTGT(const Data &pt, const Data &key) {
    auto plain = aesECBDecrypt(pt, key);
    if (!plain)
        return fail(kSourceDoesNotOpen, "the TGT does not open under the key");
    return readPlist(*plain, "the TGT");
}

} // namespace testing_signon::codec
