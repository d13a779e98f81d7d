// Thumbnail index throughput: 50,000 has (mostly updating), add and remove calls and one clean-up
// window on a seeded two-volume index of 20,000 rows, against the sqlite3 command-line shell running
// the same statements as literals, in 500-change transactions, on a copy of the same file. Growth: ten
// times as many calls of the same mix on the same index, after the comparison.
#include "../bench_timing.h"

#include <Marrowgate/thumbnail_addition_index.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/volumes.h>

#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Marrowgate;
namespace fs = std::filesystem;

namespace {

constexpr int kDocumentsPerVolume = 10000;
constexpr int kCalls = 50000;

struct Document {
    std::string devicePath;
    uint32_t id;
    platform::UUID volume;
};

std::string hex(const platform::UUID &u) {
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : u.bytes()) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string realText(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

std::string tableDump(const std::string &path) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT docid, hex(vol_uuid), last_hit_date, last_seen_path FROM thumbnails ORDER BY docid, vol_uuid",
        -1, &s, nullptr);
    std::string out;
    while (sqlite3_step(s) == SQLITE_ROW)
        for (int i = 0; i < 4; ++i) {
            const unsigned char *t = sqlite3_column_text(s, i);
            out += t ? reinterpret_cast<const char *>(t) : "NULL";
            out += i == 3 ? "\n" : "|";
        }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

} // namespace

int main() {
    char templ[] = "/tmp/bench-thumbnails-XXXXXX";
    std::string root = mkdtemp(templ);
    setenv("DEVICE_ROOT", root.c_str(), 1);
    (void)platform::device::prepareLayout();
    platform::Clock::useVirtual(platform::Date{788918400.0});
    double now = platform::Clock::now().unixSeconds();

    // Two volumes: the device root's own, and a second one.
    platform::volumes::addTestVolume(root + "/Volumes/B", platform::UUID::random(), 9002);
    std::vector<Document> documents;
    for (int v = 0; v < 2; ++v) {
        std::string folder = v == 0 ? "/var/mobile/Documents/docs" : "/Volumes/B/docs";
        (void)platform::files::createFolder(folder);
        for (int i = 0; i < kDocumentsPerVolume; ++i) {
            std::string path = folder + "/doc-" + std::to_string(i) + ".pages";
            std::string host = *platform::device::hostPath(path);
            std::ofstream(host) << i;
            auto key = GLNCopyDocumentIDAndVolumeUUID(platform::URL::fileURL(path));
            documents.push_back({path, key->documentID, key->volumeUUID});
        }
    }

    auto index = GLNThumbnailAdditionIndex::make();
    for (const auto &d : documents)
        index->addThumbnailForURL(platform::URL::fileURL(d.devicePath));
    index->connection()->serialQueue()->sync([&] { index->connection()->flush(); });
    index->close();
    std::string copy = root + "/cli-copy.db";
    fs::copy_file(index->path(), copy);

    // The same calls for both sides; the shell's script is written from them (and the hits) after ours ran.
    std::mt19937 random(7);
    struct Call {
        int kind; // 0 has (update), 1 add, 2 remove
        size_t document;
    };
    auto makeCalls = [&](int count) {
        std::vector<Call> made;
        for (int i = 0; i < count; ++i) {
            int r = static_cast<int>(random() % 10);
            made.push_back({r < 8 ? 0 : r == 8 ? 1 : 2, random() % documents.size()});
        }
        return made;
    };
    std::vector<Call> calls = makeCalls(kCalls);

    // The URLs arrive made, as the literals do for the shell: only the index's calls are timed.
    std::vector<platform::URL> urls;
    for (const auto &d : documents)
        urls.push_back(platform::URL::fileURL(d.devicePath));
    // Our calls and the clean-up window, in seconds; `hits` gets what each has answered.
    auto run = [&](const std::vector<Call> &batch, std::vector<bool> &hits) {
        hits.assign(batch.size(), false);
        // Each side starts with the earlier writes on disk, so neither pays for them at its first commit.
        ::sync();
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < batch.size(); ++i) {
            const auto &url = urls[batch[i].document];
            switch (batch[i].kind) {
            case 0:
                hits[i] = index->hasThumbnailForURL(url, true);
                break;
            case 1:
                index->addThumbnailForURL(url);
                break;
            default:
                index->removeThumbnailForURL(url);
            }
        }
        std::optional<uint64_t> last;
        auto window = index->batchOfEntriesStartingAt(0, &last);
        index->cleanUpBatchOfEntries(window);
        index->connection()->serialQueue()->sync([&] { index->connection()->flush(); });
        return bench::seconds(start);
    };
    std::vector<bool> hits;
    double oursSeconds = run(calls, hits);

    // The shell's script: the same statements, an update for every hit.
    std::ostringstream script;
    script << "BEGIN;\n";
    int changes = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto &d = documents[calls[i].document];
        std::string key =
            " WHERE docid = " + std::to_string(d.id) + " AND vol_uuid = X'" + hex(d.volume) + "'";
        switch (calls[i].kind) {
        case 0:
            script << "SELECT COUNT(*) FROM thumbnails" << key << ";\n";
            if (hits[i]) {
                script << "UPDATE thumbnails SET last_hit_date = " << realText(now)
                       << ", last_seen_path=" << quoted(d.devicePath) << key << ";\n";
                ++changes;
            }
            break;
        case 1:
            script << "INSERT OR REPLACE INTO thumbnails(docid, vol_uuid, last_hit_date, last_seen_path) "
                      "VALUES ("
                   << d.id << ", X'" << hex(d.volume) << "', " << realText(now) << ", "
                   << quoted(d.devicePath) << ");\n";
            ++changes;
            break;
        default:
            script << "DELETE FROM thumbnails" << key << ";\n";
            ++changes;
        }
        if (changes >= 500) {
            script << "COMMIT;\nBEGIN;\n";
            changes = 0;
        }
    }
    script << "SELECT docid, vol_uuid, last_hit_date, last_seen_path FROM thumbnails WHERE rowid >= 0 ORDER "
              "BY rowid "
              "LIMIT 50;\nSELECT MAX(rowid) FROM (SELECT rowid FROM thumbnails WHERE rowid    >= 0 ORDER BY "
              "rowid "
              "LIMIT 50);\nCOMMIT;\n";
    std::string scriptPath = root + "/calls.sql";
    std::ofstream(scriptPath) << script.str();

    ::sync();
    auto cli = std::chrono::steady_clock::now();
    std::string command = "sqlite3 " + copy + " < " + scriptPath + " > /dev/null";
    int status = std::system(command.c_str());
    double cliSeconds = bench::seconds(cli);

    bool equal = status == 0 && tableDump(index->path()) == tableDump(copy);
    std::vector<bool> tenfoldHits;
    double tenfoldSeconds = run(makeCalls(10 * kCalls), tenfoldHits);
    index->close();
    fs::remove_all(root);
    std::printf("bench thumbnail-index: ratio %.2f (ours %.3f s, sqlite3 shell %.3f s, %d calls, tables %s; "
                "10\u00d7: %.3f s), growth %.1f\u00d7 for 10\u00d7 work\n",
                cliSeconds / oursSeconds, oursSeconds, cliSeconds, kCalls, equal ? "equal" : "DIFFER",
                tenfoldSeconds, tenfoldSeconds / oursSeconds);
    return equal ? 0 : 1;
}
