// The scheduled clean-up of the thumbnail index: rows of deleted documents are dropped and the paths
// of moved ones refreshed, fifty rows at a time by row ID, resolving documents outside the queue.
#include <Marrowgate/thumbnail_addition_index.h>

#include <Marrowgate/agent_environment.h>

#include <foundation/volumes.h>

#include <sys/stat.h>

#include <cerrno>

namespace Marrowgate {

namespace {
constexpr uint64_t kBatchWindow = 50;

std::string withoutTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

enum class Verdict { Keep, Update, Delete };

// Where the entry's document is now, judged on its own volume's device.
Verdict judge(GLNThumbnailAdditionEntry &entry) {
    if (entry.vol_uuid().size() != 16)
        return Verdict::Keep;
    platform::UUID::Bytes bytes{};
    std::copy(entry.vol_uuid().begin(), entry.vol_uuid().end(), bytes.begin());
    auto device = platform::volumes::deviceForVolumeUUID(platform::UUID(bytes));
    if (!device.ok())
        return Verdict::Keep; // a volume not mounted now: its documents are left alone
    auto object = platform::volumes::resolveDocumentID(static_cast<uint32_t>(entry.documentID()), *device);
    if (!object.ok()) {
        int err = static_cast<int>(object.error().code());
        return (err == ENOENT || err == ESTALE) ? Verdict::Delete : Verdict::Keep;
    }
    auto host = platform::volumes::pathForObject(*device, *object);
    if (!host.ok())
        return Verdict::Keep;
    struct stat st {};
    if (stat(host->c_str(), &st) != 0)
        return Verdict::Keep;
    auto device_path = devicePathFor(*host);
    if (!device_path)
        return Verdict::Keep;
    // "/var/x" and "/private/var/x" are one file: paths compare in their canonical form.
    std::string now = withoutTrailingSlash(*device_path);
    std::string before = withoutTrailingSlash(entry.lastSeenURL().filePath().value_or(""));
    if (now == before || canonicalDevicePath(before) == canonicalDevicePath(now))
        return Verdict::Keep;
    entry.setLastSeenURL(platform::URL::fileURL(now, S_ISDIR(st.st_mode)));
    return Verdict::Update;
}
} // namespace

void GLNThumbnailAdditionIndex::cleanUp() {
    if (!connection() && !open())
        return;
    uint64_t start = 0;
    for (;;) {
        std::optional<uint64_t> last;
        auto batch = batchOfEntriesStartingAt(start, &last);
        if (batch.empty())
            break;
        if (!last) {
            // Going on from a guess could start over at the first row, or skip rows: stop here.
            indexLog(__func__, "Could not read the last row ID of the window starting at " +
                                   std::to_string(start) + "; the clean-up stops");
            break;
        }
        cleanUpBatchOfEntries(std::move(batch));
        start = *last + 1;
    }
}

std::vector<GLNThumbnailAdditionEntry>
GLNThumbnailAdditionIndex::batchOfEntriesStartingAt(uint64_t firstRowID, std::optional<uint64_t> *lastRowID) {
    std::vector<GLNThumbnailAdditionEntry> entries;
    auto db = connection();
    if (!db)
        return entries;
    db->serialQueue()->sync([&] {
        if (!db->dbHandle())
            return;
        auto rs = db->fetch(
            "SELECT docid, vol_uuid, last_hit_date, last_seen_path FROM thumbnails WHERE rowid >= %lu "
            "ORDER BY rowid LIMIT %lu",
            firstRowID, kBatchWindow);
        for (auto &entry : rs->enumerateObjectsOfClass<GLNThumbnailAdditionEntry>())
            entries.push_back(entry);
        if (!lastRowID)
            return;
        auto last = db->fetchObjectOfClass<int64_t>(
            "SELECT MAX(rowid) FROM (SELECT rowid FROM thumbnails WHERE rowid    "
            ">= %lu ORDER BY rowid LIMIT %lu)",
            firstRowID, kBatchWindow);
        if (last && *last >= 0)
            *lastRowID = static_cast<uint64_t>(*last);
        else
            *lastRowID = std::nullopt;
    });
    return entries;
}

void GLNThumbnailAdditionIndex::cleanUpBatchOfEntries(std::vector<GLNThumbnailAdditionEntry> entries) {
    std::vector<GLNThumbnailAdditionEntry> doomed, moved;
    for (auto &entry : entries) {
        switch (judge(entry)) {
        case Verdict::Delete:
            doomed.push_back(entry);
            break;
        case Verdict::Update:
            moved.push_back(entry);
            break;
        case Verdict::Keep:
            break;
        }
    }
    if (doomed.empty() && moved.empty())
        return;
    auto db = connection();
    if (!db)
        return;
    db->serialQueue()->sync([&] {
        if (!db->dbHandle())
            return;
        for (const auto &e : doomed)
            db->execute("DELETE FROM thumbnails WHERE docid = %llu AND vol_uuid = %@",
                        static_cast<unsigned long long>(e.documentID()), e.vol_uuid());
        // An update, not a replace: a row the client removed meanwhile stays removed.
        for (const auto &e : moved)
            db->execute("UPDATE thumbnails SET last_seen_path = %@ WHERE docid = %llu AND vol_uuid = %@",
                        withoutTrailingSlash(e.lastSeenURL().filePath().value_or("")),
                        static_cast<unsigned long long>(e.documentID()), e.vol_uuid());
    });
}

} // namespace Marrowgate
