// SortedMap against std::map: the same random calls must leave the same entries in the same order,
// with keys long enough to live on the heap (so shifting entries is seen by the sanitizers).
#include <foundation/sorted_map.h>
#include <foundation/value.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::SortedMap;

std::string key(std::mt19937 &rng) {
    // Few distinct keys, so inserts often meet an existing one; half of them past the inline size.
    unsigned n = rng() % 24;
    return n % 2 ? "k" + std::to_string(n) : "a long key that will not fit inline #" + std::to_string(n);
}

template <class M> std::vector<std::pair<std::string, int>> entriesOf(const M &map) {
    return {map.begin(), map.end()};
}

TEST(SortedMap, AnswersAsStdMapDoesUnderRandomCalls) {
    std::mt19937 rng(7);
    SortedMap<int> ours;
    std::map<std::string, int, std::less<>> theirs;
    for (int step = 0; step < 4000; ++step) {
        std::string k = key(rng);
        int v = static_cast<int>(rng() % 1000);
        switch (rng() % 10) {
        case 0:
            ours[k] = v;
            theirs[k] = v;
            break;
        case 1:
            EXPECT_EQ(ours.insert({k, v}).second, theirs.insert({k, v}).second);
            break;
        case 2:
            EXPECT_EQ(ours.insert_or_assign(k, v).second, theirs.insert_or_assign(k, v).second);
            break;
        case 3: { // a hint that may be wrong
            size_t at = ours.empty() ? 0 : rng() % (ours.size() + 1);
            ours.try_emplace(ours.cbegin() + static_cast<std::ptrdiff_t>(at), k, v);
            theirs.try_emplace(k, v);
            break;
        }
        case 4:
            EXPECT_EQ(ours.erase(k), theirs.erase(k));
            break;
        case 5:
            if (auto it = ours.find(k); it != ours.end()) {
                auto next = ours.erase(it);
                auto theirsNext = theirs.erase(theirs.find(k));
                EXPECT_EQ(next == ours.end(), theirsNext == theirs.end());
                if (next != ours.end()) {
                    EXPECT_EQ(next->first, theirsNext->first);
                }
            }
            break;
        case 6: {
            std::vector<std::pair<std::string, int>> more = {
                {key(rng), v}, {key(rng), v + 1}, {k, v + 2}, {k, v + 3}};
            ours.insert(more.begin(), more.end());
            theirs.insert(more.begin(), more.end());
            break;
        }
        case 7:
            EXPECT_EQ(ours.emplace(k, v).second, theirs.emplace(k, v).second);
            break;
        case 8: {
            auto lower = ours.lower_bound(k);
            auto upper = ours.upper_bound(k);
            EXPECT_EQ(lower == ours.end() ? "" : lower->first,
                      theirs.lower_bound(k) == theirs.end() ? "" : theirs.lower_bound(k)->first);
            EXPECT_EQ(upper == ours.end() ? "" : upper->first,
                      theirs.upper_bound(k) == theirs.end() ? "" : theirs.upper_bound(k)->first);
            EXPECT_EQ(ours.count(k), theirs.count(k));
            break;
        }
        default: {
            SortedMap<int> copy = ours;
            ours = std::move(copy);
        }
        }
        ASSERT_EQ(entriesOf(ours), entriesOf(theirs)) << "after step " << step;
    }
}

TEST(SortedMap, ConstructionKeepsTheFirstAndFromEntriesTheLast) {
    SortedMap<int> first = {{"b", 1}, {"a", 2}, {"b", 3}};
    EXPECT_EQ(entriesOf(first), (std::vector<std::pair<std::string, int>>{{"a", 2}, {"b", 1}}));
    SortedMap<int>::Entries entries = {{"b", 1}, {"a", 2}, {"b", 3}, {"\xC3\xA9", 4}, {"Z", 5}};
    SortedMap<int> last = SortedMap<int>::fromEntries(entries);
    EXPECT_EQ(entriesOf(last),
              (std::vector<std::pair<std::string, int>>{{"Z", 5}, {"a", 2}, {"b", 3}, {"\xC3\xA9", 4}}));
    EXPECT_TRUE(entries.empty());
    EXPECT_THROW(last.at("missing"), std::out_of_range);
}

TEST(SortedMap, GrowingMovesValuesInsteadOfCopyingThem) {
    // A data value's buffer stays the same block through every shift and regrowth of its map.
    platform::Value::Dictionary map;
    map["m"] = platform::Value(platform::Data(1000, 7));
    const uint8_t *bytes = map["m"].asData()->data();
    for (int i = 0; i < 100; ++i)
        map["a" + std::to_string(i)] = platform::Value(i);
    EXPECT_EQ(map["m"].asData()->data(), bytes);
}

} // namespace
