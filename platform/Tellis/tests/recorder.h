// A delegate that keeps every call it gets, for the messaging tests; an incoming file's digest and
// size are taken during the call (the file goes when the call returns).
#pragma once

#include <Tellis/service.h>

#include <security/digest.h>

#include <foundation/value.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tellis_test {

// Stores delegate calls as plain records that a test can look through afterwards. The delegate
// methods each fill a Call, tag it in `what` and hand it to add, which appends it to one list
// under a mutex. The tests read that list from their own thread through count, of, resultOf and
// calls, often from inside a waitFor condition, while the delegate's queue may still be adding.
// Fields that a kind of call does not use keep their defaults, so check `what` before reading the
// others.
struct Call {
    std::string what; // "message", "data", "resource", "protobuf", "result", "receipt", "devices", "nearby"
    platform::Value body;
    platform::Data data;
    // The device path as the delegate got it, without the host folder of the device root in front.
    std::string path;
    platform::Value metadata;
    std::string fromID;
    tellis::TellisMessageContext context;
    // Set for "result" and "receipt" only; an incoming payload's identifiers are in `context`.
    std::string identifier;
    bool success = false;
    std::optional<platform::Error> error;
    // Stays empty when the file could not be read.
    std::string digest; // hex SHA-256 of an incoming file
    uint64_t size = 0;
    std::vector<tellis::TellisDevice> devices;
};

// Readers get copies, never references into the list, so a record stays valid while further calls
// come in.
class Recorder : public tellis::TellisServiceDelegate {
public:
    // `root`: the host folder of the device root the service's files lie in.
    explicit Recorder(std::string root) : root_(std::move(root)) {}

    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &,
                         const platform::Value &message, const std::string &fromID,
                         const tellis::TellisMessageContext &context) override {
        Call c;
        c.what = "message";
        c.body = message;
        c.fromID = fromID;
        c.context = context;
        add(std::move(c));
    }
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const platform::Data &data,
                      const std::string &fromID, const tellis::TellisMessageContext &context) override {
        Call c;
        c.what = "data";
        c.data = data;
        c.fromID = fromID;
        c.context = context;
        add(std::move(c));
    }
    void incomingResource(tellis::TellisService &, const tellis::TellisAccount &, const std::string &path,
                          const platform::Value &metadata, const std::string &fromID,
                          const tellis::TellisMessageContext &context) override {
        Call c;
        c.what = "resource";
        c.path = path;
        c.metadata = metadata;
        c.fromID = fromID;
        c.context = context;
        // Joined as strings on purpose: the device path is absolute, and std::filesystem's
        // operator/ would drop the root in front of it.
        std::filesystem::path host = root_ + path;
        std::error_code ec;
        // The error_code form does not throw on a missing file. It returns the largest value
        // instead, so a failure cannot be taken for an empty file, whose size is 0.
        c.size = std::filesystem::file_size(host, ec);
        if (auto digest = platform::security::digestFile(platform::security::DigestAlgorithm::SHA256, host);
            digest.ok())
            c.digest = hex(*digest);
        // The file has been hashed by now, before add takes the lock, so a large file does not
        // hold up a test that is polling the list.
        add(std::move(c));
    }
    void incomingUnhandledProtobuf(tellis::TellisService &, const tellis::TellisAccount &,
                                   const tellis::TellisProtobuf &protobuf, const std::string &fromID,
                                   const tellis::TellisMessageContext &context) override {
        Call c;
        c.what = "protobuf";
        c.data = protobuf.data;
        // The type and the response flag go into `body` as a dictionary, to be checked like a
        // message's; the raw bytes are in `data`.
        c.body = platform::Value::dictionary({{"type", protobuf.type}, {"isResponse", protobuf.isResponse}});
        c.fromID = fromID;
        c.context = context;
        add(std::move(c));
    }
    void didSendWithSuccess(tellis::TellisService &, const tellis::TellisAccount &,
                            const std::string &identifier, bool success,
                            const std::optional<platform::Error> &error) override {
        Call c;
        c.what = "result";
        c.identifier = identifier;
        c.success = success;
        c.error = error;
        add(std::move(c));
    }
    void hasBeenDelivered(tellis::TellisService &, const tellis::TellisAccount &,
                          const std::string &identifier, const tellis::TellisMessageContext &) override {
        // The context is left out of the record; a receipt is matched by its identifier alone.
        Call c;
        c.what = "receipt";
        c.identifier = identifier;
        add(std::move(c));
    }
    void devicesChanged(tellis::TellisService &, const std::vector<tellis::TellisDevice> &devices) override {
        Call c;
        c.what = "devices";
        c.devices = devices;
        add(std::move(c));
    }
    void nearbyDevicesChanged(tellis::TellisService &,
                              const std::vector<tellis::TellisDevice> &devices) override {
        Call c;
        c.what = "nearby";
        c.devices = devices;
        add(std::move(c));
    }

    std::vector<Call> calls() const {
        // The whole list is copied under the lock, which gives the caller one consistent view in
        // order of arrival across all kinds.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Call> of(const std::string &what) const {
        std::vector<Call> out;
        // Goes through the copy from calls(), which takes the lock itself. Locking here too would
        // deadlock, as std::mutex is not recursive. Order of arrival is kept, so front() is the
        // oldest of its kind and back() the newest.
        for (auto &c : calls())
            if (c.what == what)
                out.push_back(c);
        return out;
    }
    size_t count(const std::string &what) const {
        // Counts in place under the lock instead of copying, as wait conditions call this again
        // and again.
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto &c : calls_)
            n += c.what == what;
        return n;
    }
    // The result of one payload, or none yet.
    std::optional<Call> resultOf(const std::string &identifier) const {
        // Answers the first match. An empty identifier is looked up like any other and finds the
        // result of a payload accepted without one.
        std::lock_guard lock(mutex_);
        for (const auto &c : calls_)
            if (c.what == "result" && c.identifier == identifier)
                return c;
        return std::nullopt;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    static std::string hex(const platform::Data &bytes) {
        static const char *digits = "0123456789abcdef";
        std::string out;
        for (uint8_t b : bytes) {
            // High half first, then low: 0x2f gives "2" and then "f". Letters are lower case, and
            // a byte is always two digits.
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }

private:
    void add(Call c) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(c));
    }
    std::string root_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace tellis_test
