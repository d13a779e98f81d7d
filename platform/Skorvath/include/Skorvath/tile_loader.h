// The map-data framework's tile loader as the companion uses it: clients open and close, loads of
// 16-byte tile keys answered on a given queue, cancellation per client and corrupt-tile reports.
// Tiles come from the map-data store in the device root: "<store>/<hex key>" holds a tile's bytes,
// "<hex key>.plist" its entity tag ("etag"), source ("source") and preliminary flag ("preliminary").
//
// Invariants: every load's callback runs exactly once, on its queue: with the tile, with the
// store's error, or with the cancel error when its client's loads were cancelled first.
#pragma once

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using SKVTileKey = std::vector<uint8_t>;

class SKVResourceManifestConfiguration;

inline constexpr size_t kSKVTileKeySize = 16;
inline constexpr const char *SKVTileLoadResultETagKey = "SKVTileLoadResultETagKey";
inline constexpr const char *SKVTileLoadResultIsPreliminaryKey = "SKVTileLoadResultIsPreliminaryKey";
inline constexpr const char *SKVTileLoadResultSourceKey = "SKVTileLoadResultSourceKey";

inline constexpr const char *kSKVErrorDomain = "SKVErrorDomain";
enum SKVErrorCode : int64_t { kSKVErrorTileNotFound = 1, kSKVErrorCancelled = 2 };

// The keys a request still waits for; a key added twice is waited for twice.
class SKVTileKeyList {
public:
    void addKey(const SKVTileKey &key) { keys_.push_back(key); }
    // Removes one occurrence; false when there was none.
    bool removeKey(const SKVTileKey &key);
    size_t count() const { return keys_.size(); }

private:
    std::vector<SKVTileKey> keys_;
};

std::string SKVTileKeyHex(const SKVTileKey &key);

class SKVTileLoader : public std::enable_shared_from_this<SKVTileLoader> {
public:
    using Callback = std::function<void(const SKVTileKey &key, std::optional<platform::Data> data,
                                        std::optional<platform::Error> error,
                                        std::optional<platform::Value::Dictionary> resultInfo)>;

    // The loader over the store "<SKVResourceCachesDirectory()>/Tiles".
    static std::shared_ptr<SKVTileLoader> modernLoader();
    // The same store serves every configuration; `locale` is unused.
    static std::shared_ptr<SKVTileLoader>
    modernLoaderForResourceManifestConfiguration(const SKVResourceManifestConfiguration &configuration,
                                                 const std::optional<std::string> &locale);
    // Loads hold the loader until they are answered.
    explicit SKVTileLoader(std::string storeFolder);

    void openForClient(const std::string &client);
    void closeForClient(const std::string &client);
    // Ends every unfinished load of the client with the cancel error at once.
    void cancelAllForClient(const std::string &client);
    void reportCorruptTile(const SKVTileKey &key);
    void loadKey(const SKVTileKey &key, uint32_t priority, const std::string &client, uint32_t options,
                 platform::QueueRef callbackQueue, std::function<void()> beginNetwork, Callback callback);

private:
    struct Load;
    void finish(const std::shared_ptr<Load> &load, std::optional<platform::Data> data,
                std::optional<platform::Error> error, std::optional<platform::Value::Dictionary> info);

    std::string store_;
    std::mutex mutex_;
    std::multimap<std::string, std::shared_ptr<Load>> unfinished_;
};

// Controls and records of every loader in the process, for tests (reset by Skorvath_testing).
namespace skorvath_controls {

struct Records {
    std::vector<std::string> opens, closes, cancels;
    std::vector<std::string> corruptReports; // hex keys
    std::vector<std::string> loads;          // "<client> <hex key>"
};
// The latest records of each kind (the oldest are dropped past a few thousand).
Records records();
// A load of the key ends with `error` instead of reading the store.
void setTileError(const std::string &hexKey, platform::Error error);
// A load of the key is answered `delay` later on the platform clock.
void setTileDelay(const std::string &hexKey, platform::Duration delay);
void reset();

} // namespace skorvath_controls
