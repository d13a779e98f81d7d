/*
 * Checks how a result set turns columns into typed values and rows into objects, and how it
 * reports the end of the rows, a missing row or a row that is refused. The queries select literals
 * or read small tables on a connection without the serial queue. FourColumns plays the part of a
 * class built from a row, and its refusal drives the enumeration test.
 */
#include "fixture.h"

#include <foundation/keyed_archive.h>

using namespace Tablora;

namespace {
// Refuses a row by filling `error` and returning nullopt unless the result has exactly four
// columns. The enumeration test expects code 20 to come out of the result set again.
struct FourColumns {
    int64_t a, b, c, d;
    static std::optional<FourColumns> initFromTBQResultSet(TBQResultSet &rs, platform::Error &error) {
        if (rs.columns() != 4) {
            error = platform::Error::make("SqliteErrorDomain", 20, "needs four columns");
            return std::nullopt;
        }
        return FourColumns{rs.longLongAtIndex(0), rs.longLongAtIndex(1), rs.longLongAtIndex(2),
                           rs.longLongAtIndex(3)};
    }
};
} // namespace

class TBQResultSetTest : public TabloraTest {};

TEST_F(TBQResultSetTest, ColumnConversions) {
    auto &db = open(false);
    auto uuid = platform::UUID::random();
    auto rs = db.fetch("SELECT 256, 1, %@, %@, zeroblob(15), NULL, 1.5, 512, -256, 0", uuid,
                       std::string(uuid.uuidString()));
    ASSERT_TRUE(rs->next());
    // 256, 512 and -256 all have a zero low byte, so a getter that narrowed to a char before
    // testing would answer false.
    for (int column : {0, 1, 7, 8}) // any non-zero integer, whatever its low byte
        EXPECT_TRUE(rs->boolAtIndex(column)) << column;
    EXPECT_FALSE(rs->boolAtIndex(9));
    EXPECT_EQ(rs->charAtIndex(0), 0); // the char getter still narrows
    // A UUID is read from its bound form as well as from its text form. The 15-byte blob is one
    // byte short and the integer is neither form, so both give none.
    EXPECT_EQ(rs->uuidAtIndex(2), uuid);
    EXPECT_EQ(rs->uuidAtIndex(3), uuid);
    EXPECT_FALSE(rs->uuidAtIndex(4));
    EXPECT_FALSE(rs->uuidAtIndex(1));
    EXPECT_TRUE(rs->isNullAtIndex(5));
    EXPECT_FALSE(rs->stringAtIndex(5));
    EXPECT_EQ(rs->numberAtIndex(6), platform::Value(1.5));
    EXPECT_EQ(rs->numberAtIndex(0), platform::Value(256));
    EXPECT_EQ(rs->columns(), 10u);
    // Stepping past the last row also closes the result set, with no call to close().
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(rs->isClosed());
}

TEST_F(TBQResultSetTest, CountThroughTheNumberConversionAndNoRowIsCode12) {
    auto &db = open(false);
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1), (2), (3)"));
    EXPECT_EQ(db.fetchObjectOfClass<int64_t>("SELECT count(*) FROM t"), 3);
    // An empty result gives no value and sets an error, which keeps it apart from a query whose
    // answer is 0.
    EXPECT_FALSE(db.fetchObjectOfClass<int64_t>("SELECT v FROM t WHERE v > 5"));
    ASSERT_TRUE(db.lastError());
    EXPECT_EQ(db.lastError()->code(), 12);
    EXPECT_EQ(db.lastError()->localizedDescription(), "no result found");
}

TEST_F(TBQResultSetTest, EnumerationStopsAtARefusedRow) {
    auto &db = open(false);
    ASSERT_TRUE(db.execute("CREATE TABLE t (a, b, c, d)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1, 2, 3, 4), (5, 6, 7, 8)"));
    std::vector<int64_t> firsts;
    for (auto &row : db.fetch("SELECT a, b, c, d FROM t ORDER BY a")->enumerateObjectsOfClass<FourColumns>())
        firsts.push_back(row.a);
    EXPECT_EQ(firsts, (std::vector<int64_t>{1, 5}));

    // Three columns make the initializer refuse the first of the two rows, so the loop body never
    // runs. The loop itself ends quietly; the reason has to be read from error() afterwards.
    auto rs = db.fetch("SELECT a, b, c FROM t");
    int seen = 0;
    for (auto &row : rs->enumerateObjectsOfClass<FourColumns>()) {
        (void)row;
        ++seen;
    }
    EXPECT_EQ(seen, 0);
    ASSERT_TRUE(rs->error());
    EXPECT_EQ(rs->error()->code(), 20);
    EXPECT_TRUE(rs->isClosed());
    // Enumerating a closed result set throws, so it cannot be mistaken for one without rows.
    EXPECT_THROW(rs->enumerateObjectsOfClass<FourColumns>(), platform::Exception);
}

TEST_F(TBQResultSetTest, ArchivedObjectsDecodeOnlyAllowedClasses) {
    auto &db = open(false);
    auto dict = platform::Value::dictionary({{"k", platform::Value::array({1, "two"})}});
    auto rs = db.fetch("SELECT %@, %@", dict,
                       platform::Value(platform::archive::codedObject("Widget", {{"x", 1}})));
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->objectAtIndex(0), dict);
    EXPECT_FALSE(rs->objectAtIndex(1)); // "Widget" is not allowed
    // The refused read leaves the row in place: the same column decodes once its class is named.
    EXPECT_TRUE(rs->archivedObjectOfClasses({"Widget"}, 1));
}
