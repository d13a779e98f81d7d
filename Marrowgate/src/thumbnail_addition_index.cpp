// Opening, upgrading, resetting and querying the thumbnail index.
#include <Marrowgate/thumbnail_addition_index.h>

#include <Marrowgate/agent_environment.h>

#include <Tablora/error.h>

#include <foundation/clock.h>
#include <foundation/volumes.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Marrowgate {

namespace {

// Keeps a SQLite table of thumbnail additions behind a lock and a serial queue. A query turns its
// URL into a document key, opens the database under lock_ if needed, lets the lock go and runs its
// statement on the connection's queue. Opening checks user_version, creates the table in an empty
// file and arms a monitor for the file's deletion. An error that condemns the file, or its
// deletion, leads to a reset: close, unlink, open again. Closing waits on the connection's queue
// with lock_ held, so work on that queue must never take lock_.
constexpr const char *kLabel = "Glancer cloud thumbnails cache";
// The key is the pair, so one docid may appear once per volume, and adding a document again
// replaces its row instead of making a second one.
constexpr const char *kCreateTable =
    "CREATE TABLE thumbnails( docid integer not null, vol_uuid blob not null, "
    "last_hit_date integer not null, last_seen_path text not null, "
    "PRIMARY KEY (docid, vol_uuid))";
constexpr int kBatchWindow = 50;

// True only for errors that condemn the file itself. SQLITE_BUSY or SQLITE_FULL gives false, so a
// locked file or a full disk never costs the rows.
bool isResettingError(const platform::Error &e) {
    return e.domain() == Tablora::kSqliteErrorDomain &&
           (e.code() == SQLITE_CORRUPT || e.code() == SQLITE_FORMAT || e.code() == SQLITE_NOTADB);
}

platform::Data uuidData(const platform::UUID &u) {
    return platform::Data(u.bytes().begin(), u.bytes().end());
}

// POSIX text of a file URL's path, without a trailing slash (directories compare equal either way).
std::string posixPath(const platform::URL &url) {
    std::string p = url.path(); // a file URL's filePath(), the path of any other
    // The size check keeps the root: "/a/b//" becomes "/a/b", while "/" stays "/".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

} // namespace

void indexLog(const char *operation, const std::string &text) {
    systemLogError(std::string(operation) + " ERROR: " + text);
}

namespace {
// The key of the document at the POSIX path of a file URL.
std::optional<DocumentKey> documentKeyAt(const std::string &path) {
    auto key = platform::volumes::documentKey(path);
    if (!key.ok())
        return std::nullopt;
    return DocumentKey{key->documentID, key->volumeUUID};
}
} // namespace

std::optional<DocumentKey> GLNCopyDocumentIDAndVolumeUUID(const platform::URL &url) {
    if (!url.isFileURL())
        return std::nullopt;
    return documentKeyAt(posixPath(url));
}

// ---- Life ----

std::shared_ptr<GLNThumbnailAdditionIndex> GLNThumbnailAdditionIndex::make() {
    auto folder = applicationSupportFolder();
    if (!folder)
        return nullptr;
    // Only the path is put together here; the folder and the file are first touched by open or by
    // the first query.
    return initWithURL(*folder + "/Glancer/cloudthumbnails.db");
}

std::shared_ptr<GLNThumbnailAdditionIndex> GLNThumbnailAdditionIndex::initWithURL(std::string path) {
    // The constructor is private, which rules out make_shared. The object must still be owned by a
    // shared_ptr, because the handlers reach it through weak_from_this.
    return std::shared_ptr<GLNThumbnailAdditionIndex>(new GLNThumbnailAdditionIndex(std::move(path)));
}

GLNThumbnailAdditionIndex::GLNThumbnailAdditionIndex(std::string path)
    : path_(std::move(path)), resetQueue_(platform::Queue::serial("com.corvane.glancer.index.reset")) {}

GLNThumbnailAdditionIndex::~GLNThumbnailAdditionIndex() {
    std::lock_guard lock(lock_);
    closeLocked();
}

Tablora::TBQConnectionRef GLNThumbnailAdditionIndex::connection() {
    std::lock_guard lock(lock_);
    // Does not open anything: the result is null before the first open, after a close and after a
    // reset that could not reopen.
    return db_;
}

// ---- Opening ----

bool GLNThumbnailAdditionIndex::open() {
    std::lock_guard lock(lock_);
    return openLocked();
}

Tablora::TBQConnectionRef GLNThumbnailAdditionIndex::openDatabase(platform::Error &error) {
    std::string folder = path_.substr(0, path_.find_last_of('/'));
    struct stat st {};
    // The folder is made only when neither the file nor the folder can be found, and only its last
    // level, so its parent must already exist.
    if (stat(path_.c_str(), &st) != 0 && stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0755) != 0) {
        error = platform::Error::posix(errno, folder);
        return nullptr;
    }
    auto db = Tablora::TBQConnection::make();
    // Weak, because the index owns the connection and the connection keeps the handler; a strong
    // pointer would keep both alive for ever.
    std::weak_ptr<GLNThumbnailAdditionIndex> weak = weak_from_this();
    // Each attempt takes a new number, even one that fails later, and the handler carries it so
    // that requestReset can recognise a connection that has been replaced.
    uint64_t generation = ++generation_;
    // Errors never stop the agent: both handlers log, and a file SQLite finds corrupt, malformed or
    // foreign is reset; the failing call answers NO.
    auto handler = [weak, generation](Tablora::TBQConnection &, Tablora::TBQStatement *,
                                      const platform::Error &e) {
        indexLog("sqlite", e.description());
        if (!isResettingError(e))
            return;
        if (auto self = weak.lock())
            self->requestReset(generation);
    };
    db->setSqliteErrorHandler(handler);
    db->setAutoRollbackHandler(handler);
    db->setLabel(kLabel);
    if (!db->openAtURL(path_, false, &error)) {
        db->close(nullptr);
        return nullptr;
    }
    return db;
}

// Whenever this returns false it has already closed db, so the caller only has to drop it.
bool GLNThumbnailAdditionIndex::upgradeDatabaseIfNeeded(Tablora::TBQConnection &db, platform::Error &error,
                                                        bool &foreign) {
    foreign = false;
    auto version = db.userVersion();
    if (!version) {
        error =
            db.lastError().value_or(Tablora::errorWithSqliteCode(SQLITE_ERROR, "cannot read user_version"));
        db.close(nullptr);
        return false;
    }
    if (*version == GLNThumbnailAdditionCacheVersionMax)
        return true;
    if (*version != 0) {
        // A schema from the future does not fit: treated like a foreign file.
        error =
            Tablora::errorWithSqliteCode(SQLITE_NOTADB, "unknown user_version " + std::to_string(*version));
        db.close(nullptr);
        return false;
    }
    // Our version 0 is an empty file: the schema and its version are written in one savepoint. A
    // version-0 file with anything in it belongs to another program, which we must not write into.
    auto objects = db.fetchObjectOfClass<int64_t>("SELECT count(*) FROM sqlite_master");
    if (!objects || *objects > 0) {
        error = objects
                    ? Tablora::errorWithSqliteCode(SQLITE_NOTADB, "the file holds another program's tables")
                    : db.lastError().value_or(
                          Tablora::errorWithSqliteCode(SQLITE_ERROR, "cannot read the schema"));
        // Set only when objects were really counted. If the schema could not be read, nothing is
        // known about the owner and the error code alone decides what happens to the file.
        foreign = objects.has_value();
        db.close(nullptr);
        return false;
    }
    // Table and version must land together. A table kept without its version would make the next
    // open see version 0 with one object, and the index would move its own file aside as another
    // program's.
    bool migrated = db.performWithFlags(
        Tablora::PerformInSavepoint | Tablora::PerformSuspendCaching, [&](Tablora::TBQConnection &c) {
            if (c.execute(kCreateTable) && c.setUserVersion(1))
                return true;
            error = c.lastError().value_or(platform::Error());
            indexLog(__func__, "can't migrate from version 0 to 1: " + error.description());
            return false;
        });
    if (!migrated) {
        db.close(nullptr);
        return false;
    }
    return true;
}

bool GLNThumbnailAdditionIndex::openLocked() {
    if (db_)
        return true;
    // A corrupt, malformed or foreign file is deleted and made again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::Error error;
        auto db = openDatabase(error);
        if (!db) {
            indexLog(__func__,
                     "Could not open the Glancer cloud thumbnails database: " + error.description());
            // Only the first attempt repairs. A corrupt file is unlinked and attempt 1 starts on
            // an empty path; if that fails too, db_ stays null and the next call begins again.
            // Other errors return at once with the file left in place.
            if (attempt == 0 && isResettingError(error)) {
                removeDatabaseFiles();
                continue;
            }
            return false;
        }
        bool foreign = false;
        if (!upgradeDatabaseIfNeeded(*db, error, foreign)) {
            indexLog(__func__,
                     "Could not upgrade the Glancer cloud thumbnails database: " + error.description());
            if (attempt == 0 && foreign) {
                // If the file cannot be moved the open fails, since going on would mean writing
                // into it or deleting it.
                if (!moveForeignFileAside())
                    return false;
                continue;
            }
            if (attempt == 0 && isResettingError(error)) {
                removeDatabaseFiles();
                continue;
            }
            return false;
        }
        db->useSerialQueue();
        db->serialQueue()->sync([&] { db->useBatchingWithDelay(2.0, 500); });
        // Set last, so a non-null db_ implies a checked schema and an existing serial queue, which
        // the query methods use without testing for it.
        db_ = db;
        armDeletionMonitor();
        return true;
    }
    return false;
}

void GLNThumbnailAdditionIndex::armDeletionMonitor() {
    if (deletionMonitor_) {
        deletionMonitor_->cancel();
        deletionMonitor_.reset();
    }
    // The descriptor follows the file and not the path, so it still refers to the old file after
    // an unlink. If it cannot be opened, the index works on without a monitor.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    auto source = platform::FileDeletedSource::make(fd, platform::Queue::global(platform::QoS::Default));
    // Until a source exists the descriptor is closed here; after that only the cancel handler
    // closes it.
    if (!source.ok()) {
        ::close(fd);
        return;
    }
    deletionMonitor_ = std::move(source).value();
    std::weak_ptr<GLNThumbnailAdditionIndex> weak = weak_from_this();
    // Weak, because the source stores this handler and would otherwise keep itself alive.
    std::weak_ptr<platform::FileDeletedSource> monitor = deletionMonitor_;
    deletionMonitor_->setEventHandler([weak, monitor] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->lock_);
        // The event may have waited for lock_ while a reset armed a new monitor. Acting on it then
        // would delete the newly made file.
        if (self->deletionMonitor_ != monitor.lock())
            return; // an earlier file's monitor
        indexLog("deletionMonitor", "Someone removed our database under our feet");
        self->resetLocked();
    });
    deletionMonitor_->setCancelHandler([fd] { ::close(fd); });
    deletionMonitor_->resume();
}

// ---- Closing and resetting ----

void GLNThumbnailAdditionIndex::close() {
    std::lock_guard lock(lock_);
    closeLocked();
}

void GLNThumbnailAdditionIndex::closeLocked() {
    if (db_) {
        auto db = db_;
        auto closeOnQueue = [&] {
            platform::Error error;
            if (!db->close(&error))
                indexLog(__func__, "Could not close database: " + error.description());
        };
        // Running on the queue lets statements already queued there finish before the handle goes
        // away. A connection that failed before useSerialQueue never gets here, as db_ was not
        // set.
        if (db->serialQueue())
            db->serialQueue()->sync(closeOnQueue);
        else
            closeOnQueue();
        // Dropped even when close reported an error, so the next call opens a new connection.
        db_.reset();
    }
    if (deletionMonitor_) {
        deletionMonitor_->cancel();
        deletionMonitor_.reset();
    }
}

void GLNThumbnailAdditionIndex::removeDatabaseFiles() {
    // The companions must go too: SQLite finds them by name and could apply an old journal to the
    // new file. A missing file is no error, and only a failure on the database itself is logged.
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
        std::string file = path_ + suffix;
        if (::unlink(file.c_str()) != 0 && errno != ENOENT && *suffix == '\0')
            indexLog(__func__, "Can't remove " + path_);
    }
}

bool GLNThumbnailAdditionIndex::moveForeignFileAside() {
    for (int n = 1; n < 10000; ++n) {
        std::string aside = path_ + ".foreign-" + std::to_string(n);
        struct stat st {};
        // rename would replace an existing file, so a name is used only when lstat says nothing is
        // there. With ".foreign-1" taken, the file becomes ".foreign-2". lstat also counts a
        // dangling link as taken.
        if (lstat(aside.c_str(), &st) == 0 || errno != ENOENT)
            continue;
        if (::rename(path_.c_str(), aside.c_str()) != 0) {
            indexLog(__func__, "Can't move " + path_ + " aside: " + std::strerror(errno));
            return false;
        }
        // The journal and the WAL may hold part of the database's content, and SQLite looks for
        // them under the database's name, so they take the new name as well.
        for (const char *suffix : {"-journal", "-wal"}) {
            std::string companion = path_ + suffix;
            if (::access(companion.c_str(), F_OK) == 0)
                ::rename(companion.c_str(), (aside + suffix).c_str());
        }
        indexLog(__func__, "The file at " + path_ +
                               " is not a Glancer cloud thumbnails database; it was moved aside to " + aside);
        return true;
    }
    indexLog(__func__, "Can't move " + path_ + " aside: no free name");
    return false;
}

void GLNThumbnailAdditionIndex::reset() {
    std::lock_guard lock(lock_);
    resetLocked();
}

void GLNThumbnailAdditionIndex::resetLocked() {
    indexLog(__func__,
             "Resetting the Glancer thumbnails database, old cloud thumbnails might not get reclaimed "
             "until they get overwritten");
    // Closing comes first because it also drops the deletion monitor; otherwise our own unlink
    // would look like someone else's and cause another reset.
    closeLocked();
    removeDatabaseFiles();
    openLocked();
    // The count has its own lock so that a waiter does not hold lock_, which the reset itself
    // needs. It goes up even when reopening failed.
    std::lock_guard lock(resetsLock_);
    ++resets_;
    resetsChanged_.notifyAll();
}

void GLNThumbnailAdditionIndex::requestReset(uint64_t generation) {
    // The handler runs on the connection's queue, where closing it (which waits on that queue) cannot:
    // the reset moves to the index's own queue. A request from a connection that is no longer the
    // open one is dropped (opening handles its own failures inline).
    std::weak_ptr<GLNThumbnailAdditionIndex> weak = weak_from_this();
    resetQueue_->async([weak, generation] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->lock_);
        // If attempt 0 opened as generation 1 and reported corruption, and attempt 1 succeeded as
        // generation 2, the request for 1 gets the lock only afterwards, finds 2 and is dropped,
        // so the new file is not reset again.
        if (!self->db_ || self->generation_ != generation)
            return;
        self->resetLocked();
    });
}

bool GLNThumbnailAdditionIndex::waitForResets(int count, platform::Duration timeout) {
    std::unique_lock lock(resetsLock_);
    return resetsChanged_.waitFor(lock, timeout, [&] { return resets_ >= count; });
}

// ---- Queries ----

bool GLNThumbnailAdditionIndex::withOpenConnection(
    const char *operation, const std::function<bool(Tablora::TBQConnection &)> &work) {
    Tablora::TBQConnectionRef db;
    {
        std::lock_guard lock(lock_);
        if (!openLocked()) {
            indexLog(operation, "Could not open database");
            return false;
        }
        // The copy keeps the connection object alive once lock_ is released, so a slow statement
        // does not hold up callers that only need the lock.
        db = db_;
    }
    bool result = false;
    // Another thread may close the connection between the unlock and this block, hence the handle
    // check; the answer is then false. Calling this from the connection's own queue would wait on
    // itself.
    db->serialQueue()->sync([&] { result = db->dbHandle() && work(*db); });
    return result;
}

bool GLNThumbnailAdditionIndex::hasThumbnailForURL(const platform::URL &url, bool updateLastHitDate) {
    if (!url.isFileURL())
        return false;
    std::string path = posixPath(url);
    auto key = documentKeyAt(path);
    if (!key)
        return false;
    return withOpenConnection(__func__, [&](Tablora::TBQConnection &db) {
        // The primary key allows at most one match, so the count is 0 or 1. Count and update share
        // one block on the queue, so no other query of the index runs between them.
        auto count = db.fetchObjectOfClass<int64_t>(
            "SELECT COUNT(*) FROM thumbnails WHERE docid    = %u   AND vol_uuid = %@", key->documentID,
            uuidData(key->volumeUUID));
        if (!count) {
            indexLog("hasThumbnailForURL",
                     "Error executing count statement: " +
                         (db.lastError() ? db.lastError()->description() : std::string("(null)")));
            return false;
        }
        // The path is refreshed along with the date because a document can move while its key
        // stays the same. A failed update does not change the answer.
        if (*count > 0 && updateLastHitDate)
            db.execute("UPDATE thumbnails SET last_hit_date = %@, last_seen_path=%@ WHERE docid = %u AND "
                       "vol_uuid = %@",
                       platform::Clock::now(), path, key->documentID, uuidData(key->volumeUUID));
        return *count > 0;
    });
}

bool GLNThumbnailAdditionIndex::addThumbnailForURL(const platform::URL &url) {
    if (!url.isFileURL())
        return false;
    std::string path = posixPath(url);
    auto key = documentKeyAt(path);
    if (!key)
        return false;
    return withOpenConnection(__func__, [&](Tablora::TBQConnection &db) {
        // For a document already listed this renews both the hit date and the path. The result
        // tells whether the statement ran.
        return db.execute(
            "INSERT OR REPLACE INTO thumbnails(docid, vol_uuid, last_hit_date, last_seen_path) VALUES "
            "(%u, %@, %@, %@)",
            key->documentID, uuidData(key->volumeUUID), platform::Clock::now(), path);
    });
}

bool GLNThumbnailAdditionIndex::removeThumbnailForURL(const platform::URL &url) {
    auto key = GLNCopyDocumentIDAndVolumeUUID(url);
    if (!key)
        return false;
    return withOpenConnection(__func__, [&](Tablora::TBQConnection &db) {
        // Deleting a row that is not there still succeeds in SQLite, so true does not mean the
        // document was listed.
        return db.execute("DELETE FROM thumbnails WHERE docid = %u AND vol_uuid = %@", key->documentID,
                          uuidData(key->volumeUUID));
    });
}

// The completion variants do their work synchronously: the completion runs on the caller's thread
// before the method returns, with neither lock_ nor the connection's queue held by this call, so
// it may use the index again.
void GLNThumbnailAdditionIndex::hasThumbnailForURL(const platform::URL &url, bool updateLastHitDate,
                                                   std::function<void(bool)> completion) {
    bool result = hasThumbnailForURL(url, updateLastHitDate);
    if (completion)
        completion(result);
}

void GLNThumbnailAdditionIndex::removeThumbnailForURL(const platform::URL &url,
                                                      std::function<void(bool)> completion) {
    bool result = removeThumbnailForURL(url);
    if (completion)
        completion(result);
}

void GLNThumbnailAdditionIndex::addThumbnailForURL(const platform::URL &url,
                                                   std::function<void(bool)> completion) {
    bool result = addThumbnailForURL(url);
    if (completion)
        completion(result);
}

// ---- Enumeration ----

std::vector<GLNThumbnailAdditionEntry> GLNThumbnailAdditionIndex::allEntries() {
    std::vector<GLNThumbnailAdditionEntry> entries;
    // Entries are copied out, so the list stays valid after later changes; it is empty when the
    // database is not open.
    enumerateCacheEntriesWithHandler([&](const GLNThumbnailAdditionEntry &e) { entries.push_back(e); });
    return entries;
}

void GLNThumbnailAdditionIndex::enumerateCacheEntriesWithHandler(
    const std::function<void(const GLNThumbnailAdditionEntry &)> &handler) {
    // Unlike the queries by URL this does not open the database: a closed index calls the handler
    // zero times.
    auto db = connection();
    if (!db)
        return;
    // The handler runs on the connection's queue for the whole walk. It must not call the index's
    // query methods, which would wait for this same queue.
    db->serialQueue()->sync([&] {
        // The four columns stand in the order in which initFromTBQResultSet reads them.
        auto rs = db->fetch("SELECT docid, vol_uuid, last_hit_date, last_seen_path FROM thumbnails");
        for (auto &entry : rs->enumerateObjectsOfClass<GLNThumbnailAdditionEntry>())
            handler(entry);
    });
}

} // namespace Marrowgate
