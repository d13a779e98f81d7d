// The first byte picks a message type of the server's handler table; the rest parse as a message
// whose arguments it carries (none when they do not parse). The wrist's raw service sends it as a
// request; once the clock passed every time-out, more than one reply to it, or a reply holding the
// secret file placed outside the resource folders, aborts.
#include <FLCServer/server.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/resource_folders.h>
#include <Skorvath/testing.h>
#include <Tellis/testing.h>
#include <foundation/files.h>
#include <location/testing.h>
#include <testing/device_environment.h>

#include <cstdlib>
#include <mutex>

namespace {

using Side = tellis::testing::Pair::Side;

// Written both beside the Resources folder and to /etc/secret, so finding this text in a reply
// shows that a handler read a file outside the folders it serves.
constexpr const char *kSecret = "SECRET-OUTSIDE-THE-FOLDERS";

// Indexed by the first input byte modulo the table's 18 entries: byte 20 gives index 2,
// REPORT_CORRUPT_TILE. Adding or moving an entry changes which handler a saved input reaches.
const int32_t kTypes[] = {fl::FETCH_TILES,
                          fl::CANCEL_TILES,
                          fl::REPORT_CORRUPT_TILE,
                          fl::CHECKIN_WITH_TILE_GROUP,
                          fl::FORCE_UPDATE_MANIFEST,
                          fl::START_LOCATION_UPDATE,
                          fl::STOP_LOCATION_UPDATE,
                          fl::PREVIEW_NAV,
                          fl::CLEAR_NAV_PREVIEW,
                          fl::START_NAV,
                          fl::STOP_NAV,
                          fl::PING,
                          fl::OPEN_URL,
                          fl::PLACE_DATA_MUID_LOOKUP,
                          fl::FETCH_RESOURCE,
                          fl::SET_WANTS_ALL_NAV_STATUS_UPDATES,
                          fl::DISMISS_NAV_SAFETY_ALERT,
                          fl::FETCH_CURRENT_COUNTRY_CODE};

// The wrist's raw service: the replies to the one request, by its identifier.
struct WristEar : tellis::TellisServiceDelegate {
    // Replies are appended on the delegate's serial queue and read by the fuzz function, so both
    // take this lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, platform::Data>> replies;
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const platform::Data &data,
                      const std::string &, const tellis::TellisMessageContext &context) override {
        std::lock_guard lock(mutex);
        // The incoming response identifier names the request being answered, which lets the
        // replies be matched with the identifier that sendData gave out.
        replies.emplace_back(context.incomingResponseIdentifier, data);
    }
};

// Decompresses the arguments before searching, since the secret would not show as plain text in
// compressed data. A payload that does not parse or decompress counts as not holding it.
bool holdsSecret(const platform::Data &payload) {
    auto reply = protobuf::ProtoMessage::fromData<fl::FLReply>(payload);
    if (!reply || !reply->decompressArguments())
        return false;
    for (const auto &argument : reply->arguments())
        if (argument.dataValue()) {
            const std::string text(argument.dataValue()->begin(), argument.dataValue()->end());
            if (text.find(kSecret) != std::string::npos)
                return true;
        }
    return false;
}

// Starts from the server's defaults and replaces what would need a paired wrist, a running maps
// application or a centre server with fixed answers, so that handlers get past those checks.
flc::FLCServer::Options options() {
    auto made = flc::FLCServer::defaultOptions();
    made.pairedConfiguration = [] {
        SKVResourceManifestConfiguration configuration;
        configuration.osVersion = "10.0";
        return std::optional(configuration);
    };
    made.mapsApplicationRunning = [] { return true; };
    made.openURL = [](const std::string &) { return true; };
    made.maps.centreServerExists = [] { return true; };
    made.maps.send = [](const std::string &, const platform::Value &) {
        return std::optional(platform::Value::dictionary({{"navigationState", 0}}));
    };
    // The handler is told of success later, from the global queue, rather than inside this call;
    // the function handed back does nothing.
    made.maps.takeAssertion = [](std::function<void(bool)> handler) -> std::function<void()> {
        platform::Queue::global()->async([handler] { handler(true); });
        return [] {};
    };
    made.syncFolders = flc::SyncFolders{"/var/mobile/Maps", "/var/mobile/FarloMaps"};
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An empty input has no byte to pick a type, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    // The environment and the two resets come first so that nothing carries over from the previous
    // input. Being declared outside the inner block, the environment also outlives the pair and
    // the server.
    testing_support::DeviceEnvironment env;
    skorvath::testing::reset();
    location::testing::reset();
    (void)platform::files::createFolder(SKVResourceCachesDirectory() + "/Resources", true);
    (void)platform::files::writeAtomically(SKVResourceCachesDirectory() + "/Resources/style.dat",
                                           std::string("style"));
    (void)platform::files::writeAtomically(SKVResourceCachesDirectory() + "/secret", std::string(kSecret));
    (void)platform::files::writeAtomically("/etc/secret", std::string(kSecret));
    {
        tellis::testing::Pair pair(true);
        auto ear = std::make_shared<WristEar>();
        auto wrist = pair.service(Side::Wrist, fl::kFLMapsProxyService);
        wrist->addDelegate(ear, platform::Queue::serial("fuzz.wrist"));
        pair.use(Side::Phone);
        auto server = flc::FLCServer::create(fl::FLDeviceConnection::create(), options());
        // Lets the server's start-up work finish before the request is sent.
        env.runUntilIdle();

        // Bytes that do not parse become an empty message, so the chosen handler still runs,
        // without arguments.
        fl::FLMessage message = protobuf::ProtoMessage::fromData<fl::FLMessage>(std::span(data + 1, size - 1))
                                    .value_or(fl::FLMessage());
        // Set after parsing, so it overrides any type carried in the bytes themselves.
        message.setType(kTypes[data[0] % std::size(kTypes)]);
        std::string identifier;
        platform::Error error;
        (void)wrist->sendData(
            message.data(), {tellis::TellisDefaultPairedDevice}, tellis::TellisPriorityDefault,
            platform::Value::dictionary({{tellis::TellisSendMessageOptionExpectsPeerResponseKey, true}}),
            &identifier, &error);
        env.runUntilIdle();
        // The first run handles the request; moving the clock 200 seconds and running again brings
        // out replies made by time-outs, so a second, late answer is counted too.
        platform::Clock::advance(platform::seconds(200));
        env.runUntilIdle();
        {
            std::lock_guard lock(ear->mutex);
            size_t answers = 0;
            for (const auto &[answered, payload] : ear->replies) {
                // Adds 1 only for a reply to this request. Replies under other identifiers are not
                // counted but are still searched for the secret. No answer at all is accepted.
                answers += answered == identifier;
                if (holdsSecret(payload))
                    std::abort();
            }
            if (answers > 1)
                std::abort();
        }
        // The server goes before the wrist's service, and the last run drains work they left
        // queued while the pair and the environment still exist.
        server.reset();
        wrist.reset();
        env.runUntilIdle();
    }
    return 0;
}
