/*
 * Loads tiles from a folder of files named by the hex form of their keys, and records what clients
 * ask of the loader. loadKey lists the request as unfinished and queues a read; the read or a
 * cancellation then ends in finish, which lets the first of them win and posts the callback.
 * Errors and delays set per tile and the records are shared by the process under their own mutex,
 * while each loader guards its unfinished requests with mutex_.
 */
#include <Skorvath/tile_loader.h>

#include <Skorvath/resource_folders.h>

#include <foundation/files.h>
#include <foundation/plist.h>

#include <algorithm>

namespace skorvath_controls {
namespace {

struct State {
    std::mutex mutex;
    Records records;
    // Errors and delays are looked up by the exact text of SKVTileKeyHex, so their keys must be
    // lower-case hex.
    std::map<std::string, platform::Error> errors;
    std::map<std::string, platform::Duration> delays;
};

State &state() {
    static State shared;
    return shared;
}

// The daemon serves for days and every tile it loads is recorded: each kind keeps its latest
// entries only (at least kKeptRecords, halved in one step so that recording stays cheap).
constexpr size_t kKeptRecords = 4096;

// The list is chosen by a pointer to member, so one function trims them all. With 8192 entries
// present, the next call drops the oldest 4096 and leaves 4097 after adding its own.
void record(std::vector<std::string> Records::*list, std::string entry) {
    std::lock_guard lock(state().mutex);
    auto &entries = state().records.*list;
    if (entries.size() >= 2 * kKeptRecords)
        entries.erase(entries.begin(), entries.begin() + kKeptRecords);
    entries.push_back(std::move(entry));
}

} // namespace

Records records() {
    std::lock_guard lock(state().mutex);
    return state().records;
}

void setTileError(const std::string &hexKey, platform::Error error) {
    std::lock_guard lock(state().mutex);
    state().errors[hexKey] = std::move(error);
}

void setTileDelay(const std::string &hexKey, platform::Duration delay) {
    std::lock_guard lock(state().mutex);
    state().delays[hexKey] = delay;
}

void reset() {
    std::lock_guard lock(state().mutex);
    state().records = {};
    state().errors.clear();
    state().delays.clear();
}

std::optional<platform::Error> errorFor(const std::string &hexKey) {
    std::lock_guard lock(state().mutex);
    auto found = state().errors.find(hexKey);
    return found == state().errors.end() ? std::nullopt : std::optional<platform::Error>(found->second);
}

// A tile without a set delay gives zero, which loadKey takes as no waiting.
platform::Duration delayFor(const std::string &hexKey) {
    std::lock_guard lock(state().mutex);
    auto found = state().delays.find(hexKey);
    return found == state().delays.end() ? platform::Duration{} : found->second;
}

} // namespace skorvath_controls

// Removes the first match only; if the key is in the list twice, the other stays. False means that
// it was not there.
bool SKVTileKeyList::removeKey(const SKVTileKey &key) {
    auto found = std::find(keys_.begin(), keys_.end(), key);
    if (found == keys_.end())
        return false;
    keys_.erase(found);
    return true;
}

// Two digits per byte, high half first: the bytes 0x0a 0xf1 give "0af1". The text also names the
// tile's files in the store, so changing the form would lose them.
std::string SKVTileKeyHex(const SKVTileKey &key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : key) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// One request, shared by the unfinished list, the queued read and the callback task, so it lives
// until the last of them lets go.
struct SKVTileLoader::Load {
    SKVTileKey key;
    std::string client;
    platform::QueueRef queue;
    Callback callback;
    bool finished = false; // guarded by the loader's mutex
};

std::shared_ptr<SKVTileLoader> SKVTileLoader::modernLoader() {
    return std::make_shared<SKVTileLoader>(SKVResourceCachesDirectory() + "/Tiles");
}

// Both arguments are ignored: every configuration gets a loader on the same Tiles folder.
std::shared_ptr<SKVTileLoader>
SKVTileLoader::modernLoaderForResourceManifestConfiguration(const SKVResourceManifestConfiguration &,
                                                            const std::optional<std::string> &) {
    return modernLoader();
}

SKVTileLoader::SKVTileLoader(std::string storeFolder) : store_(std::move(storeFolder)) {}

void SKVTileLoader::openForClient(const std::string &client) {
    skorvath_controls::record(&skorvath_controls::Records::opens, client);
}

void SKVTileLoader::closeForClient(const std::string &client) {
    skorvath_controls::record(&skorvath_controls::Records::closes, client);
}

void SKVTileLoader::cancelAllForClient(const std::string &client) {
    skorvath_controls::record(&skorvath_controls::Records::cancels, client);
    // Collected first and finished after unlocking, because finish locks mutex_ itself and erases
    // from the very range walked here. A load that completes in between is left alone by finish.
    std::vector<std::shared_ptr<Load>> cancelled;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = unfinished_.equal_range(client);
        for (auto it = first; it != last; ++it)
            cancelled.push_back(it->second);
    }
    for (const auto &load : cancelled)
        finish(load, std::nullopt, platform::Error(kSKVErrorDomain, kSKVErrorCancelled), std::nullopt);
}

void SKVTileLoader::reportCorruptTile(const SKVTileKey &key) {
    skorvath_controls::record(&skorvath_controls::Records::corruptReports, SKVTileKeyHex(key));
}

// The unnamed arguments have no effect. The queue must not be null, as both the read and the
// callback run on it.
void SKVTileLoader::loadKey(const SKVTileKey &key, uint32_t, const std::string &client, uint32_t,
                            platform::QueueRef callbackQueue, std::function<void()>, Callback callback) {
    const std::string hex = SKVTileKeyHex(key);
    skorvath_controls::record(&skorvath_controls::Records::loads, client + " " + hex);
    auto load = std::make_shared<Load>(Load{key, client, callbackQueue, std::move(callback)});
    {
        std::lock_guard lock(mutex_);
        // Listed before the read is queued, so that a cancellation finds the load from the start.
        unfinished_.emplace(client, load);
    }
    // The delay is fixed now, but the error is looked up when the read runs, so an error set in
    // the meantime still applies.
    const platform::Duration delay = skorvath_controls::delayFor(hex);
    // Holds the loader alive until the read is done; this needs a loader owned by a shared_ptr.
    // After a cancellation the read still runs, and finish drops its result.
    auto read = [self = shared_from_this(), load, hex] {
        if (auto error = skorvath_controls::errorFor(hex)) {
            self->finish(load, std::nullopt, *error, std::nullopt);
            return;
        }
        auto data = platform::files::readFile(self->store_ + "/" + hex);
        if (!data.ok()) {
            self->finish(load, std::nullopt, platform::Error(kSKVErrorDomain, kSKVErrorTileNotFound),
                         std::nullopt);
            return;
        }
        platform::Value::Dictionary info;
        // The tile file is required but this record beside it is optional: if it is missing or
        // unreadable, the load succeeds with no extra facts.
        auto record = platform::files::readFile(self->store_ + "/" + hex + ".plist");
        const platform::Value facts =
            record.ok() ? platform::plist::readValue(*record).valueOr(platform::Value()) : platform::Value();
        if (const std::string *etag = facts["etag"].asText())
            info[SKVTileLoadResultETagKey] = *etag;
        if (auto source = facts["source"].asUInt64())
            info[SKVTileLoadResultSourceKey] = *source;
        if (auto preliminary = facts["preliminary"].asBool())
            info[SKVTileLoadResultIsPreliminaryKey] = *preliminary;
        self->finish(load, std::move(*data), std::nullopt, std::move(info));
    };
    if (delay > platform::Duration{})
        callbackQueue->asyncAfter(delay, read);
    else
        callbackQueue->async(read);
}

void SKVTileLoader::finish(const std::shared_ptr<Load> &load, std::optional<platform::Data> data,
                           std::optional<platform::Error> error,
                           std::optional<platform::Value::Dictionary> info) {
    {
        std::lock_guard lock(mutex_);
        // Read and cancellation can both arrive here; the test and the setting of the flag under
        // one lock make sure that the callback is posted once.
        if (load->finished)
            return;
        load->finished = true;
        auto [first, last] = unfinished_.equal_range(load->client);
        // A client can have several loads under its name, so the entry is found by the load
        // itself; erasing by name would drop the others too. The loop must stop after the erase,
        // which makes the iterator invalid.
        for (auto it = first; it != last; ++it)
            if (it->second == load) {
                unfinished_.erase(it);
                break;
            }
    }
    // Posted and not called directly, so the callback does not run inside cancelAllForClient and
    // is free to call the loader again.
    load->queue->async([load, data = std::move(data), error = std::move(error), info = std::move(info)] {
        load->callback(load->key, data, error, info);
    });
}
