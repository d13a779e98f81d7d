// The bounded random source: a seed gives one sequence, the bounds are reached and never passed,
// and a degenerate range answers its low end.
#include <foundation/random_source.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using platform::RandomSource;

TEST(RandomSourceTest, ASeedGivesOneSequenceWithinTheBounds) {
    RandomSource a(42), b(42);
    std::set<uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const uint64_t v = a.uniform(0, 5);
        EXPECT_EQ(v, b.uniform(0, 5));
        EXPECT_LE(v, 5u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 6u) << "both ends reached";
    EXPECT_EQ(a.uniform(7, 7), 7u);
    EXPECT_EQ(a.uniform(9, 3), 9u);
    platform::setRandomSeed(3);
    const uint64_t first = platform::randomUniform(0, 2592000);
    platform::setRandomSeed(3);
    EXPECT_EQ(platform::randomUniform(0, 2592000), first);
}

} // namespace
