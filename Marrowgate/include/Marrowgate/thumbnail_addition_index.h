// GLNThumbnailAdditionIndex: the per-user SQLite index of cloud documents that carry a thumbnail
// addition, keyed by document ID and volume UUID, with the time of the last hit and the path the
// document was last seen at. One object per process (sharedInstance); all database work runs on the
// connection's serial queue, opening and resetting under the index's lock.
//
// Invariants: no corrupt file, full disk or foreign lock stops the agent: every operation answers NO
// and the index tries to open again at the next call; a file SQLite calls corrupt, malformed or not a
// database is deleted and recreated empty (the lost rows only cost thumbnails that are regenerated);
// another program's database at our path is moved aside, never written into or deleted. An add that
// answered YES is not lost to a full disk while the process lives (the connection's batch journal).
#pragma once

#include <Marrowgate/thumbnail_addition_entry.h>

#include <Tablora/connection.h>

#include <dispatch/queue.h>
#include <dispatch/source.h>
#include <foundation/clock.h>
#include <foundation/url.h>
#include <foundation/uuid.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Marrowgate {

inline constexpr int GLNThumbnailAdditionCacheVersionMax = 1;
inline constexpr const char *kCleanupActivityName = "com.corvane.glancer.cloudThumbnailDatabaseCleanup";

// The persistent key of a document: its document ID and its volume's UUID.
struct DocumentKey {
    uint32_t documentID = 0;
    platform::UUID volumeUUID;
};
// For a file URL of a device path; none when the file has no ID or its volume cannot be asked.
std::optional<DocumentKey> GLNCopyDocumentIDAndVolumeUUID(const platform::URL &url);

// What the index's remote proxy offers.
class GLNThumbnailAdditionIndexInterface {
public:
    virtual ~GLNThumbnailAdditionIndexInterface() = default;
    virtual void hasThumbnailForURL(const platform::URL &url, bool updateLastHitDate,
                                    std::function<void(bool)> completion) = 0;
    virtual void removeThumbnailForURL(const platform::URL &url, std::function<void(bool)> completion) = 0;
    virtual void addThumbnailForURL(const platform::URL &url, std::function<void(bool)> completion) = 0;
};

class GLNThumbnailAdditionIndex : public GLNThumbnailAdditionIndexInterface,
                                  public std::enable_shared_from_this<GLNThumbnailAdditionIndex> {
public:
    static std::shared_ptr<GLNThumbnailAdditionIndex> sharedInstance();
    // The index of the current user's application-support folder; nullptr when there is none.
    static std::shared_ptr<GLNThumbnailAdditionIndex> make();
    // An index on this database file (host path).
    static std::shared_ptr<GLNThumbnailAdditionIndex> initWithURL(std::string path);
    ~GLNThumbnailAdditionIndex() override;

    bool open();
    void close();
    void reset();

    bool hasThumbnailForURL(const platform::URL &url, bool updateLastHitDate);
    bool addThumbnailForURL(const platform::URL &url);
    bool removeThumbnailForURL(const platform::URL &url);
    void hasThumbnailForURL(const platform::URL &url, bool updateLastHitDate,
                            std::function<void(bool)> completion) override;
    void removeThumbnailForURL(const platform::URL &url, std::function<void(bool)> completion) override;
    void addThumbnailForURL(const platform::URL &url, std::function<void(bool)> completion) override;

    void cleanUp();
    // Up to 50 entries from `firstRowID` on, and the window's last row ID (none when it cannot be read).
    std::vector<GLNThumbnailAdditionEntry> batchOfEntriesStartingAt(uint64_t firstRowID,
                                                                    std::optional<uint64_t> *lastRowID);
    void cleanUpBatchOfEntries(std::vector<GLNThumbnailAdditionEntry> entries);

    std::vector<GLNThumbnailAdditionEntry> allEntries();
    void
    enumerateCacheEntriesWithHandler(const std::function<void(const GLNThumbnailAdditionEntry &)> &handler);
    void removeAllAdditions();

    const std::string &path() const { return path_; }
    // The open connection, or nullptr (tests).
    Tablora::TBQConnectionRef connection();
    // Waits until `count` resets have happened since the index was made (tests); false after the
    // time-out on the clock.
    bool waitForResets(int count, platform::Duration timeout);

private:
    explicit GLNThumbnailAdditionIndex(std::string path);
    bool openLocked();
    void closeLocked();
    void resetLocked();
    Tablora::TBQConnectionRef openDatabase(platform::Error &error);
    // `foreign`: the file holds another program's schema (a version-0 file with objects in it).
    bool upgradeDatabaseIfNeeded(Tablora::TBQConnection &db, platform::Error &error, bool &foreign);
    // Renames another program's file at our path to "<name>.foreign-<n>" (never deletes it).
    bool moveForeignFileAside();
    void armDeletionMonitor();
    void removeDatabaseFiles();
    // Runs `work` on the open connection's queue; false (and "Could not open database") when closed.
    bool withOpenConnection(const char *operation, const std::function<bool(Tablora::TBQConnection &)> &work);
    void requestReset(uint64_t generation);

    std::string path_;
    std::recursive_mutex lock_;
    Tablora::TBQConnectionRef db_;
    std::shared_ptr<platform::FileDeletedSource> deletionMonitor_;
    platform::QueueRef resetQueue_;
    // Which opening of the file a connection belongs to: a reset asked for by an earlier one is stale.
    uint64_t generation_ = 0;
    std::mutex resetsLock_;
    platform::ClockCondition resetsChanged_;
    int resets_ = 0;
};

// Registers the clean-up activity once per process (check-in form: the schedule comes from the
// launch configuration); its "run" state cleans the shared index up.
void setUpCleanupXPCActivity();

// "<op> ERROR: <text>" into the system log.
void indexLog(const char *operation, const std::string &text);

} // namespace Marrowgate
