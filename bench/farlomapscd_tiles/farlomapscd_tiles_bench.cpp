// 2,000 tiles of 4 KiB asked by the wrist in fetches of 50 and served by the companion's server
// through both devices' daemons (two device roots, each with its launcher and tellisd) and the tile
// queue's 51,200-byte window, against a plain sender on the phone that sends the same tiles as
// FETCHED_TILE payloads made beforehand, keeping at most 51,200 bytes unconfirmed, over the same
// link, in the same run.
#include <FLCServer/server.h>

#include <FLConnection/device_connection.h>
#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/resource_folders.h>
#include <Tellis/service.h>
#include <dispatch/semaphore.h>
#include <foundation/files.h>

#include <testing/paired_devices.h>

#include "../bench_timing.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

using namespace platform;
using Device = testing_support::PairedDevices::Device;

namespace {

constexpr int kTiles = 2000;
constexpr int kPerFetch = 50;
constexpr size_t kTileBytes = 4096;
constexpr size_t kWindow = 51200;
constexpr int kRuns = 3;
constexpr const char *kPlainService = "com.corvane.private.tinsmel.maps.bench";

SKVTileKey keyOf(int index) {
    SKVTileKey key(kSKVTileKeySize, 0);
    key[0] = static_cast<uint8_t>(index & 0xFF);
    key[1] = static_cast<uint8_t>(index >> 8);
    key[15] = 0xB5;
    return key;
}

// The phone's raw sender: payloads go while the unconfirmed bytes stay within the window.
class PlainSender : public tellis::TellisServiceDelegate {
public:
    void didSendWithSuccess(tellis::TellisService &, const tellis::TellisAccount &,
                            const std::string &identifier, bool, const std::optional<Error> &) override {
        std::lock_guard lock(mutex);
        auto found = sizes.find(identifier);
        if (found != sizes.end()) {
            inFlight -= found->second;
            sizes.erase(found);
        }
        changed.notify_all();
    }
    void send(tellis::TellisService &service, const Data &payload) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inFlight == 0 || inFlight + payload.size() <= kWindow; });
        inFlight += payload.size();
        std::string identifier;
        Error error;
        service.sendData(payload, {tellis::TellisDefaultPairedDevice}, tellis::TellisPriorityDefault,
                         Value::dictionary({{tellis::TellisSendMessageOptionMapTileKey, true},
                                            {tellis::TellisSendMessageOptionLocalDeliveryKey, true}}),
                         &identifier, &error);
        sizes[identifier] = payload.size();
    }
    std::mutex mutex;
    std::condition_variable changed;
    size_t inFlight = 0;
    std::map<std::string, size_t> sizes;
};

class PlainReceiver : public tellis::TellisServiceDelegate {
public:
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const Data &,
                      const std::string &, const tellis::TellisMessageContext &) override {
        received.signal();
    }
    Semaphore received;
};

// One unit of `semaphore`, or the bench ends after 30 s of real time without it.
void awaitOne(Semaphore &semaphore, const char *what, int so_far) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!semaphore.wait(Duration{})) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "bench maps_tile_fanout: only %d %s came\n", so_far, what);
            std::exit(1);
        }
        std::this_thread::yield();
    }
}

} // namespace

int main() {
    testing_support::PairedDevices devices;
    std::string why;
    const Value entitlements = Value::dictionary(
        {{tellis::kTellisMessagingEntitlement, Value::array({fl::kFLMapsProxyService, kPlainService})}});
    if (!devices.pairForMessaging(&why)) {
        std::fprintf(stderr, "bench maps_tile_fanout: %s\n", why.c_str());
        return 1;
    }
    devices.entitle(Device::Phone, entitlements);
    devices.entitle(Device::Wrist, entitlements);
    if (!devices.startLinked(&why)) {
        std::fprintf(stderr, "bench maps_tile_fanout: %s\n", why.c_str());
        return 1;
    }
    // The daemons' delivery rounds and send results follow the shared virtual clock: it moves at a
    // few times real speed, slow enough that no reply times out.
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (ticking) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Clock::advance(seconds(0.003));
        }
    });
    // The tile files in the phone's map-data store, and the same tiles as ready-made payloads.
    devices.use(Device::Phone);
    const std::string store = SKVResourceCachesDirectory() + "/Tiles";
    (void)files::createFolder(store, true);
    std::mt19937 random(7);
    std::vector<Data> payloads;
    for (int i = 0; i < kTiles; ++i) {
        Data tile(kTileBytes);
        for (auto &byte : tile)
            byte = static_cast<uint8_t>(random());
        (void)files::writeAtomically(store + "/" + SKVTileKeyHex(keyOf(i)), tile);
        fl::FLMessage message;
        message.setType(fl::FETCHED_TILE);
        fl::FLArgument key, data;
        key.setTag(fl::TILE_KEY);
        const SKVTileKey tileKey = keyOf(i);
        key.setDataValue(fl::Bytes(tileKey.begin(), tileKey.end()));
        data.setTag(fl::DATA);
        data.setDataValue(fl::Bytes(tile.begin(), tile.end()));
        message.addArgument(key);
        message.addArgument(data);
        payloads.push_back(message.data());
    }

    // Ours: the server on the phone, the wrist's connection asking.
    auto options = flc::FLCServer::defaultOptions();
    options.pairedConfiguration = [] { return std::optional(SKVResourceManifestConfiguration{}); };
    auto phoneConnection = fl::FLDeviceConnection::create();
    auto server = flc::FLCServer::create(phoneConnection, options);
    devices.use(Device::Wrist);
    auto wrist = fl::FLDeviceConnection::create();
    Semaphore tiles, closed;
    // A tile that came without its bytes (an error) would make ours look cheaper than it is.
    std::atomic<int> withoutBytes{0};
    wrist->addMessageObserverForType(fl::FETCHED_TILE, [&](fl::MessagePtr message) {
        const fl::FLArgument *data = message->argumentForTag(fl::DATA);
        if (!data || !data->dataValue() || data->dataValue()->size() != kTileBytes)
            ++withoutBytes;
        tiles.signal();
    });
    // The server reads the tiles of the root this process is in: the phone's.
    devices.use(Device::Phone);
    auto fanout = [&] {
        for (int first = 0; first < kTiles; first += kPerFetch) {
            auto fetch = std::make_shared<fl::FLMessage>();
            fetch->setType(fl::FETCH_TILES);
            fl::FLArgument requests, identifier;
            requests.setTag(fl::TILE_REQUESTS);
            for (int i = first; i < first + kPerFetch; ++i) {
                fl::FLTileRequest request;
                const SKVTileKey tileKey = keyOf(i);
                request.setTileKey(fl::Bytes(tileKey.begin(), tileKey.end()));
                requests.addTileRequestValue(request);
            }
            identifier.setTag(fl::REQUEST_IDENTIFIER);
            identifier.setStringValue("bench-" + std::to_string(first));
            fetch->addArgument(requests);
            fetch->addArgument(identifier);
            wrist->sendMessage(fetch, std::nullopt,
                               [&](fl::ReplyPtr, std::optional<Error>) { closed.signal(); });
        }
        for (int i = 0; i < kTiles; ++i)
            awaitOne(tiles, "tiles", i);
        for (int i = 0; i < kTiles / kPerFetch; ++i)
            awaitOne(closed, "closing replies", i);
    };
    fanout(); // warm: the daemons' first payloads
    const double ours = bench::bestSecondsOf(kRuns, fanout);
    server.reset();
    wrist.reset();
    phoneConnection.reset();

    // Plain: the same tiles as ready-made payloads over the same link and window.
    devices.use(Device::Wrist);
    auto wristService = tellis::TellisService::create(kPlainService);
    auto receiver = std::make_shared<PlainReceiver>();
    wristService->addDelegate(receiver, Queue::serial("bench.wrist"));
    devices.use(Device::Phone);
    auto phoneService = tellis::TellisService::create(kPlainService);
    auto sender = std::make_shared<PlainSender>();
    phoneService->addDelegate(sender, Queue::serial("bench.phone"));
    auto plainRun = [&] {
        for (const auto &payload : payloads)
            sender->send(*phoneService, payload);
        for (int i = 0; i < kTiles; ++i)
            awaitOne(receiver->received, "plain tiles", i);
    };
    plainRun();
    const double plain = bench::bestSecondsOf(kRuns, plainRun);

    ticking = false;
    ticker.join();
    if (withoutBytes > 0) {
        std::fprintf(stderr, "bench maps_tile_fanout: %d tiles came without their bytes\n",
                     withoutBytes.load());
        return 1;
    }
    std::printf("bench maps_tile_fanout: ratio %.2f (ours %.0f tiles/s, plain %.0f tiles/s)\n", plain / ours,
                kTiles / ours, kTiles / plain);
    return 0;
}
