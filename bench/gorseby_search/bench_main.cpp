// The search plug-in's word-start query over 100,000 cloud documents (the metadata query's walk, the
// name judged by the plug-in's predicate, the tags and display name read of each match) against
// `find` with the same two name patterns, followed by `getfattr` of the same two attributes of each
// match.
#include "../bench_timing.h"

#include <Gorseby/query_text.h>
#include <search/metadata_query.h>

#include <dispatch/semaphore.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Builds a tree of empty, partly tagged documents, then times a metadata query against a find and
// getfattr pipeline over it. While creating the names, makeDocuments counts those that should
// match, and main fails if the query's last run found another number. The pipeline's own result is
// not checked.
constexpr int kFolders = 100;
constexpr int kPerFolder = 1000;
constexpr int kRuns = 3;

// Three of the eight match "rep" at a word start: "Report", "Annual report" and "repair list".
// Each word names 12,500 of the 100,000 documents, so 37,500 should be found.
const char *kWords[] = {"Report",        "Budget",  "Notes", "Plans",
                        "Annual report", "Minutes", "Draft", "repair list"};

size_t makeDocuments(const std::filesystem::path &documents) {
    size_t matching = 0;
    for (int f = 0; f < kFolders; ++f) {
        auto folder = documents / ("Folder " + std::to_string(f));
        std::filesystem::create_directories(folder);
        for (int i = 0; i < kPerFolder; ++i) {
            const char *word = kWords[(f * kPerFolder + i) % 8];
            // The number keeps names apart within a folder, where each word recurs every eight
            // files.
            std::string name = std::string(word) + " " + std::to_string(i) + ".txt";
            auto path = folder / name;
            std::ofstream(path).flush(); // empty: no data blocks on a shared disk
            if (i % 10 == 0)
                ::setxattr(path.c_str(), "user.tags", "Red", 3, 0);
            std::string lower(word);
            for (char &c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Counts without the predicate under test, so an error there cannot hide in the
            // expected number.
            if (lower.rfind("rep", 0) == 0 || lower.find(" rep") != std::string::npos)
                ++matching;
        }
    }
    return matching;
}

size_t ours() {
    auto predicate = Gorseby::predicateForSearchText("rep");
    auto query = search::MetadataQuery::make();
    query->setPredicate(*predicate);
    query->setSearchScopes({search::kMetadataQueryUbiquitousDocumentsScope});
    platform::Semaphore done(0);
    // Registered before the start, so a query that finishes at once still signals. The lambda
    // refers to a local semaphore, and the wait below keeps it alive until then.
    query->addDidFinishGatheringObserver([&] { done.signal(); });
    if (!query->startQuery())
        return 0;
    done.wait();
    return query->resultCount();
}

std::string theirsCommand(const std::filesystem::path &documents) {
    // The parentheses make -type f and -print0 apply to both patterns, and null separators carry
    // names with spaces. getfattr reports files lacking an attribute as errors, hence the
    // discarded output and the final true.
    return "find '" + documents.string() +
           "' -type f \\( -iname 'rep*' -o -iname '* rep*' \\) -print0 | xargs -0 getfattr --absolute-names "
           "-n user.tags -n user.localized-name >/dev/null 2>&1; true";
}

} // namespace

int main() {
    const auto root =
        std::filesystem::temp_directory_path() / ("bench-gorseby-" + std::to_string(::getpid()));
    const auto documents = root / "var/mobile/Library/Mobile Documents/com.corvane.Pages/Documents";
    std::filesystem::create_directories(documents);
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    const size_t expected = makeDocuments(documents);

    size_t found = 0;
    const double oursSeconds = bench::bestSecondsOf(kRuns, [&] { found = ours(); });
    const double theirsSeconds =
        bench::bestSecondsOf(kRuns, [&] { (void)std::system(theirsCommand(documents).c_str()); });
    std::filesystem::remove_all(root);
    // A query that did not start returns 0 and ends up here too.
    if (found != expected) {
        std::printf("bench gorseby_search: found %zu of %zu matching documents\n", found, expected);
        return 1;
    }
    std::printf(
        "bench gorseby_search: ratio %.2f (ours %.0f ms, find+getfattr %.0f ms, %d documents, %zu matches, "
        "best of %d)\n",
        theirsSeconds / oursSeconds, oursSeconds * 1000, theirsSeconds * 1000, kFolders * kPerFolder, found,
        kRuns);
    return 0;
}
