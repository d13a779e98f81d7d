/*
 * Checks the way from a printf-like format to a bound SQLite statement. Translation replaces
 * conversions with `?` and records a kind code for each parameter; binding then hands the
 * arguments to SQLite, and prepared statements are cached for reuse. The translation tests need no
 * database, while the binding tests run queries and look at what SQLite received. Where a test
 * opens its connection with the serial queue, its work goes through onQueue().
 */
#include "fixture.h"

#include <Tablora/statement.h>

#include <foundation/error.h>

using namespace Tablora;

namespace {
// The extra empty Arg keeps the array from having length zero when no arguments are given; the
// span counts only the real ones.
template <typename... A> Translation tr(std::string_view format, const A &...args) {
    const Arg list[] = {makeArg(args)..., Arg{}};
    return translate(format, std::span<const Arg>(list, sizeof...(A)));
}
} // namespace

TEST(TBQStatementTranslation, ConversionsBecomeParametersWithKindCodes) {
    // %% is a literal percent sign, so it yields neither a parameter nor a code.
    auto t = tr("a%%b");
    EXPECT_EQ(t.sql, "a%b");
    EXPECT_TRUE(t.codes.empty());

    t = tr("WHERE docid = %u AND vol_uuid = %@", 7u, platform::Value("v"));
    EXPECT_EQ(t.sql, "WHERE docid = ? AND vol_uuid = ?");
    EXPECT_EQ(t.codes, (std::vector<uint8_t>{kCodeUInt32, kCodeObject}));

    const char *text = "x";
    TBQBlock block = [](sqlite3_context *, int, sqlite3_value **) {};
    // Eleven arguments become nine parameters, because %.*s and %*p each take a length and a
    // pointer. Both final conversions are %@, and the argument's type picks the code: 7 for the
    // string, 9 for the block.
    t = tr("%d %u %lld %f %s %.*s %*p %@ %@", 1, 2u, 3ll, 4.0, text, 1, text, 1,
           static_cast<const void *>(text), std::string("o"), block);
    EXPECT_EQ(t.sql, "? ? ? ? ? ? ? ? ?");
    EXPECT_EQ(t.codes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 9}));

    // %ld and %lu carry 64 bits here, so 2^40 survives.
    t = tr("%ld %lu %p", 1L << 40, 1UL << 40, static_cast<const void *>(text));
    // A %p without a length is coded as a 64-bit integer, unlike the sized form above, which has
    // its own code 6.
    EXPECT_EQ(t.codes, (std::vector<uint8_t>{kCodeInt64, kCodeInt64, kCodeInt64}));
}

TEST(TBQStatementTranslation, MalformedFormatsAndMismatchedArgumentsRaise) {
    struct Case {
        const char *format;
        // The message quotes the whole format, then the part from the percent sign up to where
        // parsing stopped. For "x %q" that part is "%q", without the leading "x ".
        const char *reason;
    } cases[] = {
        {"x %q", "cannot compile statement [x %q] around [...%q...]"},
        {"%5d", "cannot compile statement [%5d] around [...%5d...]"},
        {"%*x", "cannot compile statement [%*x] around [...%*x...]"},
        {"%lx", "cannot compile statement [%lx] around [...%lx...]"},
        {"50%", "cannot compile statement [50%] around [...%...]"},
        {"%*", "cannot compile statement [%*] around [...%*...]"},
        {"%ll", "cannot compile statement [%ll] around [...%ll...]"},
    };
    for (const auto &c : cases) {
        // An argument is supplied so that the malformed format, not a missing argument, is what
        // raises.
        try {
            (void)tr(c.format, 1);
            ADD_FAILURE() << c.format;
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.kind(), platform::kInvalidArgumentException);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
    try {
        (void)tr("x = %d", 1.5);
        ADD_FAILURE();
    } catch (const platform::Exception &e) {
        // Arguments are numbered from 1 in the message.
        EXPECT_EQ(e.reason(), "argument 1 does not fit [x = %d]");
    }
    // %@ does not accept a bare C integer; the binding test below wraps it in a platform::Value.
    EXPECT_THROW((void)tr("%@", 3), platform::Exception);
    // Too few arguments raise as well, so a conversion never reads past the end of the list.
    EXPECT_THROW((void)tr("%d"), platform::Exception);
}

class TBQBinding : public TabloraTest {};

TEST_F(TBQBinding, EachKindBindsAsItsSqliteType) {
    auto &db = open(false);
    const char *text = "abc";
    const uint8_t blob[] = {1, 2, 3};
    struct Row {
        const char *name;
        // A callable, because the argument types differ from row to row and each query should run
        // only in its turn.
        std::function<TBQResultSetRef()> fetch;
        // What typeof() must answer. A null pointer becomes SQL NULL through %s, but stays text
        // through %.*s and a blob through %.*p when the length is 0. Empty data likewise stays a
        // blob and does not turn into NULL.
        const char *type;
    } rows[] = {
        {"int", [&] { return db.fetch("SELECT typeof(%d)", 5); }, "integer"},
        {"unsigned", [&] { return db.fetch("SELECT typeof(%u)", 5u); }, "integer"},
        {"real", [&] { return db.fetch("SELECT typeof(%f)", 0.5); }, "real"},
        {"C text", [&] { return db.fetch("SELECT typeof(%s)", text); }, "text"},
        {"null C text", [&] { return db.fetch("SELECT typeof(%s)", static_cast<const char *>(nullptr)); },
         "null"},
        {"sized text", [&] { return db.fetch("SELECT typeof(%.*s)", 2, text); }, "text"},
        {"null sized text",
         [&] { return db.fetch("SELECT typeof(%.*s)", 0, static_cast<const char *>(nullptr)); }, "text"},
        {"null sized blob",
         [&] { return db.fetch("SELECT typeof(%.*p)", 0, static_cast<const void *>(nullptr)); }, "blob"},
        {"blob", [&] { return db.fetch("SELECT typeof(%.*p)", 3, static_cast<const void *>(blob)); }, "blob"},
        {"nil", [&] { return db.fetch("SELECT typeof(%@)", nullptr); }, "null"},
        {"null value", [&] { return db.fetch("SELECT typeof(%@)", platform::Value::null()); }, "null"},
        {"integer value", [&] { return db.fetch("SELECT typeof(%@)", platform::Value(3)); }, "integer"},
        {"real value", [&] { return db.fetch("SELECT typeof(%@)", platform::Value(3.5)); }, "real"},
        {"date", [&] { return db.fetch("SELECT typeof(%@)", platform::Date{0}); }, "real"},
        {"uuid", [&] { return db.fetch("SELECT typeof(%@)", platform::UUID::random()); }, "blob"},
        {"string", [&] { return db.fetch("SELECT typeof(%@)", std::string("s")); }, "text"},
        {"empty data", [&] { return db.fetch("SELECT typeof(%@)", platform::Data{}); }, "blob"},
    };
    for (auto &row : rows) {
        auto rs = row.fetch();
        ASSERT_TRUE(rs->next()) << row.name;
        // The fallback "?" matches no type name, so a column without a string shows up as a plain
        // mismatch.
        EXPECT_EQ(rs->stringAtIndex(0).value_or("?"), row.type) << row.name;
        rs->close();
    }
    // The given length wins over the terminator: 2 of the 3 characters of "abc" are bound, and the
    // blob's bytes 1, 2, 3 read back as 010203.
    auto rs = db.fetch("SELECT length(%.*s), hex(%.*p)", 2, text, 3, static_cast<const void *>(blob));
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->intAtIndex(0), 2);
    EXPECT_EQ(rs->stringAtIndex(1), "010203");
}

TEST_F(TBQBinding, FetchCopiesCBuffersSoTheyMayDieBeforeTheRows) {
    auto &db = open(false);
    auto buffer = std::make_unique<std::string>("kept");
    // The row is read by next() after fetch() has returned, so the text must be copied while it is
    // being bound.
    auto rs = db.fetch("SELECT %s", buffer->c_str());
    buffer.reset(); // freed while the statement is still bound
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->stringAtIndex(0), "kept");
}

TEST_F(TBQBinding, InjectionCopiesItsSqlAndBindsItsOwnParameters) {
    // An injection puts its own SQL where the %@ stood, binds its parameters from index i on and
    // returns how many it used. The return value must match the placeholders in sql(), since the
    // parameters after it are numbered from there.
    struct Between final : TBQInjecting {
        int bindWithStatement(sqlite3_stmt *s, int i) const override {
            sqlite3_bind_int(s, i, 2);
            sqlite3_bind_int(s, i + 1, 4);
            return 2;
        }
        std::string sql() const override { return "BETWEEN ? AND ?"; }
    };
    auto &db = open();
    onQueue([&] {
        ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d)", i));
        // The condition becomes v BETWEEN ? AND ? AND v != ?, with 2 and 4 from the injection and
        // 3 from the %d. Of the values 1 to 5, 2, 3 and 4 are in range, and dropping 3 leaves two.
        auto count = db.fetchObjectOfClass<int64_t>("SELECT count(*) FROM t WHERE v %@ AND v != %d",
                                                    std::make_shared<Between>(), 3);
        EXPECT_EQ(count, 2);
    });
}

TEST_F(TBQBinding, AFunctionReceivesItsBoundBlockAndAnIntegerGivesNone) {
    auto &db = open();
    onQueue([&] {
        int called = 0;
        ASSERT_TRUE(db.registerFunction("call_block", 1, [](sqlite3_context *ctx, int, sqlite3_value **argv) {
            // Gives null for an argument that was not bound as a block, so a plain number is not
            // taken for an address.
            const TBQBlock *block = TBQPointerFromSqliteValue(argv[0]);
            if (block)
                (*block)(ctx, 0, nullptr);
            else
                sqlite3_result_int(ctx, -1);
        }));
        // Captures `called` by reference, which holds because the query finishes within this
        // scope.
        TBQBlock block = [&](sqlite3_context *ctx, int, sqlite3_value **) {
            ++called;
            sqlite3_result_int(ctx, 7);
        };
        EXPECT_EQ(db.fetchObjectOfClass<int64_t>("SELECT call_block(%@)", block), 7);
        EXPECT_EQ(called, 1);
        EXPECT_EQ(db.fetchObjectOfClass<int64_t>("SELECT call_block(%lld)", 12345ll), -1);
    });
}

TEST_F(TBQBinding, CachedFormatUsedTwiceAtOnceGivesHeadAndClone) {
    auto &db = open();
    onQueue([&] {
        ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1), (2)"));
        auto a = db.fetch("SELECT v FROM t WHERE v >= %d", 1);
        // `a` is still open on the cached statement for this format, so `b` needs a statement of
        // its own. Sharing one would rebind and reset the rows `a` is reading.
        auto b = db.fetch("SELECT v FROM t WHERE v >= %d", 2);
        ASSERT_TRUE(a->next());
        ASSERT_TRUE(b->next());
        EXPECT_NE(a->stmt(), b->stmt());
        EXPECT_EQ(a->intAtIndex(0), 1);
        EXPECT_EQ(b->intAtIndex(0), 2);
        // Taken before close(), to be compared with the handle the next fetch gets.
        auto firstHandle = a->stmt();
        a->close();
        b->close();
        auto c = db.fetch("SELECT v FROM t WHERE v >= %d", 1);
        EXPECT_EQ(c->stmt(), firstHandle); // the head is free again and reused
    });
}

TEST_F(TBQBinding, EvictedStatementsAreFreedOnTheSerialQueue) {
    auto &db = open();
    int before = 0;
    onQueue([&] {
        // Room for two statements, while the three below have different formats. The "+ 1" in the
        // last one keeps it from reusing the entry of the plain insert.
        db.setStatementCacheMaxCount(2);
        ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d)", 1));
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d + 1)", 1));
        // The third statement evicted the first, which waits on the queue to be freed.
        for (sqlite3_stmt *s = sqlite3_next_stmt(db.dbHandle(), nullptr); s;
             s = sqlite3_next_stmt(db.dbHandle(), s))
            ++before;
    });
    int after = 0;
    // The queue is serial, so this block runs after the release that was queued during the first
    // one. The count drops from 3 to the 2 statements the cache may keep.
    onQueue([&] {
        for (sqlite3_stmt *s = sqlite3_next_stmt(db.dbHandle(), nullptr); s;
             s = sqlite3_next_stmt(db.dbHandle(), s))
            ++after;
    });
    EXPECT_EQ(before, 3);
    EXPECT_EQ(after, 2);
}
