// The sign-on library's token pipeline against a straight pipeline of the same steps, in the same
// run: building the authentication body (initial token with its password proof, envelope, body XML)
// and making a service ticket string, each side once with OpenSSL, zlib and the platform's property
// list writer called directly. Both sides read the same device facts from the platform. Each side
// takes its best of several batches; the reported ratio is the worse of the two (ours/baseline
// speed; 1 / 1.3 is the goal's floor).
#include "../bench_timing.h"

#include <ZTMExternalInitialToken.h>
#include <ZTMServiceTicket.h>
#include <ZTMSystemInfo.h>
#include <ZTMZenthraPrivate.h>

#include <ZTFLog.h>

#include <Panelry/device.h>
#include <Telwick/carrier.h>
#include <Tessivo/device_property.h>

#include <foundation/clock.h>
#include <foundation/plist.h>
#include <foundation/process.h>
#include <net/interfaces.h>
#include <security/certificate.h>
#include <testing/signon/codec.h>
#include <testing/signon/standin.h>
#include <testing/temp_device_root.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Builds the same two products, an authentication body and a ticket string, by a direct route and
// through the library, and compares the times. On the direct route a dictionary of facts becomes
// XML, is encrypted under a fresh AES key, and travels with that key wrapped by RSA; the ticket
// then compresses and Base64-encodes the result. main first fixes the device facts, network
// interfaces and certificate that both routes use, because the comparison only holds while their
// inputs match. The account values are written out twice, in Baseline::parameters and in main's
// request, and have to agree.
constexpr int kRuns = 5;
constexpr int kBatch = 200;
constexpr const char *kPassword = "demo-password";

// The best of kRuns runs of kBatch calls, in seconds.
double batchSeconds(const std::function<void()> &work) {
    // The result covers a whole batch, so main divides by kBatch for the time per call: 0.02 s /
    // 200 is 100 us.
    return bench::bestSecondsOf(kRuns, [&] {
        for (int i = 0; i < kBatch; ++i)
            work();
    });
}

std::string hex(const unsigned char *bytes, size_t size) {
    return testing_signon::codec::lowerHex(platform::Data(bytes, bytes + size));
}

// The authentication request body both sides send: the locale, the envelope, the policy and key
// versions under "Request", the wire version under "Header".
platform::Data bodyXML(platform::Value::Dictionary envelope, const std::string &keyVersion) {
    // Shared by both sides, so the outer XML costs each the same and the ratio reflects how the
    // envelope was made. The envelope comes by value and is moved into the request, not copied
    // again.
    platform::Value::Dictionary request{{"u", platform::Value(platform::process::locale())},
                                        {"za", platform::Value(std::move(envelope))},
                                        {"pv", platform::Value("1")},
                                        {"t", platform::Value(keyVersion)}};
    platform::Value body(platform::Value::Dictionary{
        {"Header", platform::Value::dictionary({{"Version", platform::Value("2")}})},
        {"Request", platform::Value(std::move(request))}});
    return *platform::plist::write(body, platform::plist::Format::XML);
}

// The cast drops any fraction of a millisecond: 1.2345 s gives 1234.
uint64_t milliseconds(platform::Date d) { return static_cast<uint64_t>(d.unixSeconds() * 1000.0); }

// ---- The straight pipeline ----

class Baseline {
public:
    explicit Baseline(const std::string &certificateDER) {
        // d2i_X509 moves the pointer it is given past the bytes it parsed, hence the local p.
        const auto *p = reinterpret_cast<const unsigned char *>(certificateDER.data());
        X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(certificateDER.size()));
        // X509_get_pubkey returns a reference of its own, so the certificate can be freed at once
        // while key_ lives until the destructor.
        key_ = X509_get_pubkey(certificate);
        X509_free(certificate);
    }
    ~Baseline() { EVP_PKEY_free(key_); }

    // The device and locale facts, read from the platform as the library reads them, and the
    // account's own entries.
    platform::Value::Dictionary parameters() const {
        platform::Value::Dictionary p;
        auto list = platform::net::networkInterfaces();
        std::string ip = "127.0.0.1", mac;
        for (const auto &entry : list ? *list : std::vector<platform::net::NetworkInterfaceEntry>{}) {
            if (entry.family == platform::net::NetworkInterfaceEntry::Family::IPv4 && entry.name == "en0")
                ip = entry.address;
            // Unlike the IPv4 case this doesn't check the name, so the last link entry wins. With
            // main's interfaces the result is "001b63aa0ffe".
            if (entry.family == platform::net::NetworkInterfaceEntry::Family::Link)
                mac = hex(entry.hardwareAddress.data(), entry.hardwareAddress.size());
        }
        p["f"] = ip;
        p["g"] = mac;
        p["h"] = deviceID_;
        p["i"] = "false";
        p["j"] = Panelry::Device::current().model();
        p["k"] = Panelry::Device::current().systemVersion();
        p["l"] = "2.5.1";
        if (auto carrier = Telwick::carrierName())
            p["ca"] = *carrier;
        std::string locale = platform::process::locale();
        // Expects a two-letter language, one separator and a two-letter region: "en_US" gives "en"
        // and "US". The locale must have at least three characters, since substr throws when its
        // start lies past the end.
        p["lc"] = locale.substr(0, 2);
        p["lr"] = locale.substr(3, 2);
        p["tz"] = platform::process::timeZoneName();
        auto now = platform::Clock::now();
        p["a"] = "2.0";
        p["b"] = "demo";
        p["c"] = "PRODUCTION";
        p["d"] = platform::Value::unsignedInteger(milliseconds(now));
        // Taken from the same clock reading as "d", so the two stay 300 seconds apart however long
        // the code between them takes.
        p["e"] = platform::Value::unsignedInteger(milliseconds(now.addingSeconds(300)));
        p["m"] = 4242;
        p["n"] = "demo-app-key";
        p["t"] = "0";
        p["s"] = 0;
        return p;
    }

    platform::Value::Dictionary envelope(const platform::Value::Dictionary &parameters) const {
        std::string source =
            testing_signon::codec::stripped(*platform::plist::writeXML(platform::Value(parameters)));
        // A new AES key for every envelope: it encrypts the XML into "enc" and is itself
        // RSA-encrypted into "ek", so the private key's holder can recover it.
        unsigned char randomKey[16];
        RAND_bytes(randomKey, sizeof randomKey);

        // Padding is left on and adds 1 to 16 bytes, so 16 spare bytes are always enough: 100
        // bytes become 112, and 32 become 48.
        platform::Data enc(source.size() + 16);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, randomKey, nullptr);
        EVP_EncryptUpdate(ctx, enc.data(), &n, reinterpret_cast<const unsigned char *>(source.data()),
                          static_cast<int>(source.size()));
        EVP_EncryptFinal_ex(ctx, enc.data() + n, &m);
        EVP_CIPHER_CTX_free(ctx);
        enc.resize(static_cast<size_t>(n + m));

        EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key_, nullptr);
        EVP_PKEY_encrypt_init(pctx);
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
        // An RSA ciphertext is as long as the modulus, 256 bytes for a 2048-bit key. length goes
        // in as the buffer's capacity and comes back as the bytes written.
        platform::Data ek(static_cast<size_t>(EVP_PKEY_get_size(key_)));
        size_t length = ek.size();
        EVP_PKEY_encrypt(pctx, ek.data(), &length, randomKey, sizeof randomKey);
        EVP_PKEY_CTX_free(pctx);
        ek.resize(length);
        return {{"t", platform::Value("0")},
                {"enc", platform::Value(enc)},
                {"ek", platform::Value(ek)},
                {"ex", platform::Value("external")}};
    }

    platform::Data authenticationBody() const {
        auto p = parameters();
        unsigned char nonce[16], digest[32];
        RAND_bytes(nonce, sizeof nonce);
        unsigned int size = 0;
        EVP_Digest(kPassword, std::char_traits<char>::length(kPassword), digest, &size, EVP_sha256(),
                   nullptr);
        // The nonce and password digest have to be added before envelope() is called, as it
        // encrypts the dictionary as it stands. In hex they take 32 and 64 characters.
        p["o"] = hex(nonce, sizeof nonce);
        p["sh"] = hex(digest, size);
        return bodyXML(envelope(p), "0");
    }

    std::string ticket() const {
        auto p = parameters();
        p["q"] = "session-0001";
        std::string xml =
            testing_signon::codec::stripped(*platform::plist::writeXML(platform::Value(envelope(p))));
        // compressBound gives the worst-case size; compress2 then replaces length with the real
        // one. The vector isn't shrunk, so the encoding below must go by length.
        uLongf length = compressBound(static_cast<uLong>(xml.size()));
        platform::Data compressed(length);
        compress2(compressed.data(), &length, reinterpret_cast<const Bytef *>(xml.data()),
                  static_cast<uLong>(xml.size()), 9);
        // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
        // terminating NUL: 100 bytes need 34 * 4 + 1 = 137. The returned count leaves out the NUL,
        // so the resize drops it.
        std::string text((length + 2) / 3 * 4 + 1, '\0');
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), compressed.data(),
                                      static_cast<int>(length));
        text.resize(static_cast<size_t>(written));
        return "ZTMTKN" + text;
    }

    // Call this before building anything, or "h" goes out empty.
    void setDeviceID(std::string id) { deviceID_ = std::move(id); }

private:
    EVP_PKEY *key_ = nullptr;
    std::string deviceID_;
};

// ---- The library ----

platform::Data
libraryAuthenticationBody(const platform::security::KeyRef &key,
                          const std::shared_ptr<ZTMExternalAuthenticationRequestImpl> &request) {
    // The token is made afresh on each call, as the baseline rebuilds its dictionary each time.
    // The key version and password hash are set before the envelope is requested, and the version
    // is read back for the outer body.
    auto token = ZTMExternalInitialToken::initialTokenWithRequest(request, kPassword);
    token->setDsKeyVersion("0");
    token->createEncryptionHashWithKeycode(kPassword);
    auto envelope = token->tokenEnvelopeWithPublicKey(key);
    return bodyXML(std::move(*envelope), *token->dsKeyVersion());
}

} // namespace

int main() {
    testing_support::TempDeviceRoot root;
    root.writeFile(
        Tessivo::kDevicePropertiesPath,
        "<plist version=\"1.0\"><dict><key>UniqueDeviceID</key><string>device-0001</string></dict></plist>");
    root.writeFile(
        Telwick::kCarrierPath,
        "<plist version=\"1.0\"><dict><key>CarrierName</key><string>Tel Net</string></dict></plist>");
    // Fixed interfaces keep the addresses, and so the size of the encrypted data, independent of
    // the host machine.
    platform::net::network_testing::setInterfaces(std::vector<platform::net::NetworkInterfaceEntry>{
        {"en0", platform::net::NetworkInterfaceEntry::Family::IPv4, "192.168.1.20", {}},
        {"en0", platform::net::NetworkInterfaceEntry::Family::Link, "", {0x00, 0x1b, 0x63, 0xaa, 0x0f, 0xfe}},
    });
    ZTFLogSettingsSynchronizeFromDictionary(
        platform::Value::dictionary({{kZTFLogPreferencesKeyLogLevel, platform::Value(0)}}));
    auto factory = std::make_shared<ZTMZenthraPrivate>();

    const auto &material = testing_signon::key(testing_signon::KeyId::Production);
    auto certificate = platform::security::Certificate::fromDER(platform::security::Bytes(
        reinterpret_cast<const uint8_t *>(material.certificateDER.data()), material.certificateDER.size()));
    auto key = certificate->publicKey();
    // Both sides get their RSA key from the same certificate, so the key operation is of equal
    // size.
    Baseline baseline(material.certificateDER);
    // The identifier comes from the library's own lookup, outside the timing, so both sides send
    // the same one.
    baseline.setDeviceID(*factory->systemInfo()->uniqueDeviceIdentifier());

    // These values repeat "b", "c", "m" and "n" in Baseline::parameters, and the session token
    // repeats "q" in ticket(). Change them together, or the sides encode different data.
    auto request = ZTMRequest::authenticationRequest();
    request->setUserName("demo");
    request->setRealm("PRODUCTION");
    request->setAppID(4242);
    request->setAppIDKey("demo-app-key");
    auto sso = std::make_shared<ZTMSSOToken>();
    sso->setPrincipal(ZTFPrincipal::principalWithUserName("demo", "PRODUCTION"));
    sso->setSessionToken("session-0001");

    // Adding up the sizes and printing a digit of the sum keeps the results in use, so the timed
    // work can't be optimised away.
    size_t sink = 0;
    double oursBody = batchSeconds([&] { sink += libraryAuthenticationBody(key, request).size(); });
    double theirsBody = batchSeconds([&] { sink += baseline.authenticationBody().size(); });
    double oursTicket = batchSeconds([&] {
        auto ticket = ZTMServiceTicket::serviceTicketWithRequest<ZTMExternalInitialToken>(request, sso);
        ticket->initialToken()->setDsKeyVersion("0");
        ticket->setPublicKey(key);
        sink += ticket->tokenString()->size();
    });
    double theirsTicket = batchSeconds([&] { sink += baseline.ticket().size(); });

    // Baseline time over library time, so above 1 the library is faster: 0.020 s against 0.025 s
    // gives 0.80, printed with 125 us per call.
    double body = theirsBody / oursBody, ticket = theirsTicket / oursTicket;
    std::printf("bench zenthra_ticket: ratio %.2f (authentication-body %.2f at %.1f us, ticket %.2f at %.1f "
                "us; %zu)\n",
                std::min(body, ticket), body, oursBody / kBatch * 1e6, ticket, oursTicket / kBatch * 1e6,
                sink % 10);
    return 0;
}
