// The metadata query walks its scopes at each start and tells its observers on its own queue; the
// query's cancellation flips at the chosen check.
#include <search/datastore.h>
#include <search/metadata_query.h>

#include <dispatch/semaphore.h>
#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// Exercises metadata queries against files written below a device root, under a virtual clock. A
// test builds its query through the fixture, starts it, then waits on a semaphore that the finish
// observer signals; results are read after that. Each wait takes one signal, so starts and waits
// must stay paired or a leftover signal would satisfy a later wait. The last test also checks the
// cancellation counter of a search query, which needs no gathering.
const std::string kDocs = "/var/mobile/Library/Mobile Documents";

class MetadataQueryTest : public ::testing::Test {
protected:
    // The observer captures the fixture, and all queries of one test signal the same semaphore, so
    // a second query should start only once the first one's signal has been taken.
    std::shared_ptr<search::MetadataQuery> query(const char *format, std::vector<platform::Value> args,
                                                 std::vector<std::string> scopes) {
        auto q = search::MetadataQuery::make();
        q->setPredicate(platform::Predicate::parse(format, args).value());
        q->setSearchScopes(std::move(scopes));
        q->addDidFinishGatheringObserver([this] { finished_.signal(); });
        return q;
    }
    // Sorted because the walk promises no order, which lets tests compare against a fixed list.
    std::vector<std::string> paths(const search::MetadataQuery &q) {
        std::vector<std::string> out;
        for (const auto &item : q.results())
            out.push_back(item.valueForAttribute(search::kMDItemPath)->textOr());
        std::sort(out.begin(), out.end());
        return out;
    }
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    platform::Semaphore finished_{0};
};

} // namespace

TEST_F(MetadataQueryTest, ScopesWalkedOnceEachAndWalkedAgainAtTheNextStart) {
    env_.root().writeFile(kDocs + "/a/Documents/one.txt", "x");
    env_.root().writeFile(kDocs + "/a/Documents/sub/two.txt", "x");
    env_.root().writeFile(kDocs + "/b/Documents/three.md", "x");
    env_.root().writeFile(kDocs + "/b/outside.txt", "x");
    // Container "a" is covered twice, by name and by the documents scope, yet its files must
    // appear once. The predicate drops three.md, outside.txt lies beside Documents rather than in
    // it, and "missing" adds nothing.
    auto q = query("%K ENDSWITH %@", {platform::Value(search::kMDItemFSName), platform::Value(".txt")},
                   {"a", search::kMetadataQueryUbiquitousDocumentsScope, "missing"});
    ASSERT_TRUE(q->startQuery());
    ASSERT_TRUE(finished_.wait());
    EXPECT_EQ(paths(*q),
              (std::vector<std::string>{kDocs + "/a/Documents/one.txt", kDocs + "/a/Documents/sub/two.txt"}));
    auto item = q->results().at(0);
    EXPECT_EQ(item.valueForAttribute(search::kMDItemContainerIdentifier)->textOr(), "a");

    env_.root().writeFile(kDocs + "/b/Documents/four.txt", "x");
    ASSERT_TRUE(q->startQuery());
    ASSERT_TRUE(finished_.wait());
    // one.txt and sub/two.txt from the first start plus the new four.txt make 3.
    EXPECT_EQ(q->resultCount(), 3u);
}

TEST_F(MetadataQueryTest, StartFailsDelaysAndWithholdsAsItsScenarioSays) {
    env_.root().writeFile(kDocs + "/a/Documents/one.txt", "x");
    auto q = query("%K == 'one.txt'", {platform::Value(search::kMDItemFSName)}, {"a"});
    auto steer = [](platform::Value v) {
        (void)platform::files::createFolder("/var/db/search");
        (void)platform::files::writeAtomically(
            search::kMetadataScenarioPath, platform::plist::write(v, platform::plist::Format::XML).value());
    };
    steer(platform::Value::dictionary({{"startFails", true}}));
    EXPECT_FALSE(q->startQuery());

    steer(platform::Value::dictionary({{"finishDelay", 5}}));
    ASSERT_TRUE(q->startQuery());
    // Advancing before the notice's timer exists would move the clock without bringing the notice
    // nearer, so the test spins until a deadline is registered.
    while (!platform::Clock::nextDeadline()) // the gathering is done and its notice waits
        std::this_thread::yield();
    // 4 of the 5 seconds leave the notice pending; the one second added below reaches the
    // deadline.
    platform::Clock::advance(platform::seconds(4));
    EXPECT_FALSE(finished_.wait(platform::Duration::zero()));
    platform::Clock::advance(platform::seconds(1));
    EXPECT_TRUE(finished_.wait());

    steer(platform::Value::dictionary({{"withholdFinish", true}}));
    ASSERT_TRUE(q->startQuery());
    // No signal will come here, so the end of gathering has to be polled.
    while (q->isGathering())
        std::this_thread::yield();
    platform::Clock::advance(platform::seconds(60));
    EXPECT_FALSE(finished_.wait(platform::Duration::zero()));
    EXPECT_EQ(q->resultCount(), 1u); // gathered, only the notice is withheld
}

TEST_F(MetadataQueryTest, TagsReadFromEitherFormAndCancellationFlipsAtItsCheck) {
    const std::string path = kDocs + "/a/Documents/t.txt";
    env_.root().writeFile(path, "x");
    // First form: plain text with one tag per line. The second, written below over the same
    // attribute, is a binary property list holding an array.
    const std::string lines = "Red\nBlue";
    (void)platform::files::setExtendedAttribute(path, "tags", platform::Data(lines.begin(), lines.end()));
    auto q = query("%K CONTAINS 'Blue'", {platform::Value(search::kMDItemTagNames)}, {"a"});
    ASSERT_TRUE(q->startQuery());
    ASSERT_TRUE(finished_.wait());
    EXPECT_EQ(q->resultCount(), 1u);
    auto list =
        platform::plist::write(platform::Value::array({"Green"}), platform::plist::Format::Binary).value();
    (void)platform::files::setExtendedAttribute(path, "tags", list);
    auto green = query("%K CONTAINS 'Green'", {platform::Value(search::kMDItemTagNames)}, {"a"});
    ASSERT_TRUE(green->startQuery());
    ASSERT_TRUE(finished_.wait());
    EXPECT_EQ(green->resultCount(), 1u);

    search::JRXSearchQuery searchQuery("x");
    // Checks one and two answer false, the third flips to true and the fourth stays true, which
    // makes 4 checks counted.
    searchQuery.cancelAtCheck(3);
    EXPECT_FALSE(searchQuery.cancelled());
    EXPECT_FALSE(searchQuery.cancelled());
    EXPECT_TRUE(searchQuery.cancelled());
    EXPECT_TRUE(searchQuery.cancelled());
    EXPECT_EQ(searchQuery.checks(), 4);
}
