// zqk-transfer: a messaging client of the transfer agent, one request per run.
//   zqk-transfer upload PATH [--encrypt] [--topic TOPIC] [--id ID]
//   zqk-transfer download --to PATH --signature HEX --owner ID --url URL --size BYTES [--key HEX]
//                         [--id ID] [--topic TOPIC]
// Prints "progress <transferred> <total>" per progress message, then the reply as "<key> <value>"
// lines in key order (data as hex, the error as "<domain> <code>"); exits 0 when "success" is true.
#include <ZQKTransferAgent/constants.h>

#include <ZQKFoundation/errors.h>

#include <dispatch/queue.h>
#include <xpc/connection.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using namespace platform;
using namespace zqkagent;
using platform::xpc::Message;

namespace {

// Status 2 sets wrong arguments apart from a failed transfer, which exits with 1.
int usage() {
    std::fprintf(stderr,
                 "usage: zqk-transfer upload PATH [--encrypt] [--topic TOPIC] [--id ID]\n"
                 "       zqk-transfer download --to PATH --signature HEX --owner ID --url URL --size BYTES "
                 "[--key HEX] [--id ID] [--topic TOPIC]\n");
    return 2;
}

// The high four bits come first: for the byte 0x3f, b >> 4 is 3 and b & 15 is 15, which gives
// "3f".
std::string hex(const Data &d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d)
        out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// Reads two characters per byte, so "0aff" becomes the bytes 10 and 255. An odd length gives
// nullopt, while empty text gives empty data.
std::optional<Data> unhex(const std::string &text) {
    if (text.size() % 2)
        return std::nullopt;
    Data out;
    for (size_t i = 0; i < text.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        // strtol leaves end at the first character it couldn't use: "1g" stops at the g and the
        // whole text is refused.
        if (*end)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// The value's type picks its printed form. Only data under the error key is unpacked as an
// archived error; if that fails, it is printed as hex like other data.
std::string show(const std::string &key, const Value &v) {
    if (const auto *d = v.asData()) {
        if (key == kErrorKey)
            if (auto e = zqk::errorFromArchive(*d))
                return e->domain() + " " + std::to_string(e->code());
        return hex(*d);
    }
    // The type is tested besides the conversion, so that the value's own type decides between
    // "true" and a number.
    if (auto b = v.asBool(); b && v.isBoolean())
        return *b ? "true" : "false";
    if (auto i = v.asInt64(); i && v.isInteger())
        return std::to_string(*i);
    return v.textOr();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    const std::string verb = argv[1];
    Message request;
    std::map<std::string, std::string> options;
    int i = 2;
    if (verb == "upload") {
        if (argc < 3)
            return usage();
        // The path takes the third argument, so an upload's options begin at index 3 and a
        // download's at index 2.
        request.setBool(kIsSendKey, true).setString(kTransferURLKey, argv[2]);
        i = 3;
    } else if (verb != "download") {
        return usage();
    }
    for (; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--encrypt") {
            request.setBool(kEncryptFileKey, true);
            continue;
        }
        // Options other than --encrypt need a value, so one standing last is refused. Names are
        // stored without their dashes, and a repeated option keeps its last value.
        if (name.rfind("--", 0) != 0 || i + 1 >= argc)
            return usage();
        options[name.substr(2)] = argv[++i];
    }
    auto option = [&](const char *name) {
        return options.count(name) ? std::optional(options[name]) : std::nullopt;
    };
    if (auto topic = option("topic"))
        request.setString(kTopicKey, *topic);
    if (verb == "upload") {
        if (auto id = option("id"))
            request.setString(kIDKey, *id);
    } else {
        auto to = option("to");
        // A signature that isn't valid hex becomes nullopt here and ends in the usage message,
        // just like a missing one.
        auto signature = option("signature") ? unhex(*option("signature")) : std::nullopt;
        auto size = option("size");
        if (!to || !signature || !option("owner") || !option("url") || !size)
            return usage();
        request.setBool(kIsSendKey, false)
            .setString(kReceivePathKey, *to)
            .setData(kSignatureKey, *signature)
            .setString(kOwnerIDKey, *option("owner"))
            .setString(kURLStringKey, *option("url"))
            .setUInt64(kFileSizeRequestKey, std::strtoull(size->c_str(), nullptr, 10))
            .setString(kTransferIDKey, option("id").value_or("zqk-transfer"));
        // The key is optional: without one the agent answers with the downloaded file as received
        // and runs no decryption.
        if (auto key = option("key")) {
            auto bytes = unhex(*key);
            if (!bytes)
                return usage();
            request.setData(kDecryptionKeyKey, *bytes);
        }
    }

    auto connection = xpc::Connection::create(kServiceName, Queue::serial("zqk-transfer"));
    // Message type 1 marks progress. These events arrive on the connection's own queue while main
    // is blocked waiting for the reply, and the flush lets a reader on a pipe see each line at
    // once.
    connection->setEventHandler([](const xpc::Event &event) {
        if (const auto *m = event.message(); m && m->int64(kMessageTypeKey) == 1) {
            std::printf("progress %lld %lld\n",
                        static_cast<long long>(m->int64(kTransferredBytesKey).value_or(0)),
                        static_cast<long long>(m->int64(kTotalBytesKey).value_or(0)));
            std::fflush(stdout);
        }
    });
    connection->resume();
    xpc::Event reply = connection->sendWithReplySync(request);
    const Message *answer = reply.message();
    if (!answer) {
        std::printf("error %s\n", reply.error() ? xpc::errorDescription(*reply.error()) : "no reply");
        return 1;
    }
    for (const auto &[key, value] : *answer->value().asDictionary())
        std::printf("%s %s\n", key.c_str(), show(key, value).c_str());
    std::fflush(stdout);
    connection->cancel();
    // A reply without the success key counts as a failure.
    return answer->boolean(kSuccessKey).value_or(false) ? 0 : 1;
}
