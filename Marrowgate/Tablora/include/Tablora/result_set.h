// TBQResultSet: the cursor over a fetched statement. It steps (waiting out locks through the
// connection's locked handler), converts columns, builds objects from rows and enumerates them.
// While open it keeps its statement in use, so the connection clones the statement for others.
#pragma once

#include <Tablora/statement.h>

#include <foundation/keyed_archive.h>
#include <foundation/result.h>
#include <foundation/uuid.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

struct sqlite3_value;

namespace Tablora {

// Declared only: connection.h includes this header at its end, after TBQConnection is complete, so
// inline code here can hold a connection pointer but not call through it.
class TBQConnection;
class TBQResultSet;

// Read side of the value conversion: T::newFromSqliteValue for the platform's value types.
template <typename T> struct TBQValuable;
template <> struct TBQValuable<int64_t> {
    static std::optional<int64_t> newFromSqliteValue(sqlite3_value *);
};
template <> struct TBQValuable<double> { static std::optional<double> newFromSqliteValue(sqlite3_value *); };
// A number: real stays real, anything else its 64-bit integer value.
template <> struct TBQValuable<platform::Value> {
    static std::optional<platform::Value> newFromSqliteValue(sqlite3_value *);
};
template <> struct TBQValuable<std::string> {
    static std::optional<std::string> newFromSqliteValue(sqlite3_value *);
};
template <> struct TBQValuable<platform::Data> {
    static std::optional<platform::Data> newFromSqliteValue(sqlite3_value *);
};
template <> struct TBQValuable<platform::Date> {
    static std::optional<platform::Date> newFromSqliteValue(sqlite3_value *);
};
template <> struct TBQValuable<platform::UUID> {
    static std::optional<platform::UUID> newFromSqliteValue(sqlite3_value *);
};

// TBQValuable has no primary definition, so an unspecialised T makes this false instead of
// breaking the build. One new specialisation opens a type to both objectOfClassAtIndex and the
// single-column path of objectOfClass.
template <typename T>
concept Valuable = requires(sqlite3_value *v) {
    { TBQValuable<T>::newFromSqliteValue(v) } -> std::same_as<std::optional<T>>;
};
// A type that builds itself from the current row: static std::optional<T> initFromTBQResultSet(rs, error).
template <typename T>
concept RowInitializable = requires(TBQResultSet &rs, platform::Error &e) {
    { T::initFromTBQResultSet(rs, e) } -> std::same_as<std::optional<T>>;
};

inline constexpr int kResultCodeNoResult = 12; // "no result found"
inline constexpr int kResultCodeTooManyColumns = 20;

// Must be owned by a shared_ptr before it is enumerated, because the ranges keep it alive through
// shared_from_this().
class TBQResultSet : public std::enable_shared_from_this<TBQResultSet> {
public:
    TBQResultSet(TBQStatementRef statement, std::shared_ptr<TBQConnection> db);
    ~TBQResultSet();
    TBQResultSet(const TBQResultSet &) = delete;
    TBQResultSet &operator=(const TBQResultSet &) = delete;

    // Running out of rows is no error here, so after a false the caller looks at error() to tell
    // the end from a failure.
    bool next() { return step(false); }
    void close();
    const std::optional<platform::Error> &error() const { return error_; }
    void setError(platform::Error e) { error_ = std::move(e); }
    uint32_t rowNumber() const { return rowNumber_; }
    uint32_t columns() const { return columns_; }
    const std::shared_ptr<TBQConnection> &db() const { return db_; }
    sqlite3_stmt *stmt() const;
    // The connection pointer doubles as the open flag, so db() is null exactly when this is true.
    bool isClosed() const { return !db_; }
    std::string description() const;

    // ---- Objects from the current row ----
    template <typename T> std::optional<T> objectOfClass();
    template <typename T, typename Init> std::optional<T> objectOfClass(Init initializer);
    // Rows after the first are never looked at. None with no error set is possible: a value type
    // whose conversion yields none records nothing, and TBQConnection::fetchObjectOfClass then
    // copies that empty error into its lastError.
    template <typename T> std::optional<T> onlyObjectOfClass() {
        if (!step(true))
            return std::nullopt;
        // Built before close(), since the object is read from the columns of the row the statement
        // stands on.
        auto o = objectOfClass<T>();
        close();
        return o;
    }
    template <typename T, typename Init> std::optional<T> onlyObjectOfClass(Init initializer) {
        if (!step(true))
            return std::nullopt;
        auto o = objectOfClass<T>(initializer);
        close();
        return o;
    }

    // ---- Enumeration: for (auto &object : rs->enumerateObjectsOfClass<T>()) ----
    template <typename T> class Range;
    template <typename T> Range<T> enumerateObjectsOfClass();
    template <typename T, typename Init> Range<T> enumerateObjectsOfClass(Init initializer);

    // ---- Columns of the current row (0-based) ----
    std::string columnNameAtIndex(int index) const;
    sqlite3_value *sqliteValueAtIndex(int index) const;
    bool isNullAtIndex(int index) const;
    template <Valuable T> std::optional<T> objectOfClassAtIndex(int index) const {
        return TBQValuable<T>::newFromSqliteValue(sqliteValueAtIndex(index));
    }
    std::optional<platform::Value> numberAtIndex(int index) const;
    std::optional<platform::Date> dateAtIndex(int index) const;
    std::optional<std::string> stringAtIndex(int index) const;
    std::optional<platform::Data> dataAtIndex(int index) const;
    // Without copying: a view of SQLite's bytes, valid until the next step.
    std::optional<std::span<const uint8_t>> dataAtIndexNoCopy(int index) const;
    std::optional<platform::UUID> uuidAtIndex(int index) const;
    std::optional<platform::Value> plistAtIndex(int index) const;
    // Blob: a keyed archive restricted to the classes; text, integer and real as themselves.
    std::optional<platform::Value> archivedObjectOfClasses(const std::set<std::string> &classes, int index);
    // As above with requiresSecureCoding's allowed classes (default: the plain value classes).
    std::optional<platform::Value> objectAtIndex(int index);
    bool requiresSecureCoding() const { return requiresSecureCoding_; }
    void setRequiresSecureCoding(bool on) { requiresSecureCoding_ = on; }
    void setDefaultUnarchivingAllowedClasses(std::optional<std::set<std::string>> classes) {
        allowedClasses_ = std::move(classes);
    }

    // Any non-zero integer is YES (256 too: no narrowing to a byte first).
    bool boolAtIndex(int index) const { return longLongAtIndex(index) != 0; }
    // The narrow readers keep only the low bits and report no overflow: here 200 reads as -56 and
    // 256 as 0.
    int8_t charAtIndex(int index) const { return static_cast<int8_t>(intAtIndex(index)); }
    uint8_t unsignedCharAtIndex(int index) const { return static_cast<uint8_t>(intAtIndex(index)); }
    int16_t shortAtIndex(int index) const { return static_cast<int16_t>(intAtIndex(index)); }
    uint16_t unsignedShortAtIndex(int index) const { return static_cast<uint16_t>(intAtIndex(index)); }
    int32_t intAtIndex(int index) const;
    // Goes through the 64-bit reader, not intAtIndex, so values above 2147483647 such as
    // 4000000000 arrive whole; a stored -1 reads as 4294967295.
    uint32_t unsignedIntAtIndex(int index) const { return static_cast<uint32_t>(longLongAtIndex(index)); }
    int64_t longAtIndex(int index) const { return longLongAtIndex(index); }
    uint64_t unsignedLongAtIndex(int index) const { return unsignedLongLongAtIndex(index); }
    int64_t integerAtIndex(int index) const { return longLongAtIndex(index); }
    uint64_t unsignedIntegerAtIndex(int index) const { return unsignedLongLongAtIndex(index); }
    int64_t longLongAtIndex(int index) const;
    // Reinterprets the signed 64 bits, undoing makeArg's cast of unsigned long arguments to
    // int64_t: 18446744073709551615 is captured as -1 and comes back as 18446744073709551615.
    uint64_t unsignedLongLongAtIndex(int index) const {
        return static_cast<uint64_t>(longLongAtIndex(index));
    }
    float floatAtIndex(int index) const { return static_cast<float>(doubleAtIndex(index)); }
    double doubleAtIndex(int index) const;
    const char *UTF8StringAtIndex(int index) const;

    // Steps once; `requireRow` makes "no rows" an error (12, "no result found").
    bool step(bool requireRow);

private:
    void enumerationSetUp();
    std::optional<platform::Value> unarchive(int index, const std::set<std::string> &classes);

    TBQStatementRef stmt_;
    std::shared_ptr<TBQConnection> db_;
    bool enumerationSet_ = false;
    bool inTransaction_ = false;
    bool requiresSecureCoding_ = true;
    std::optional<std::set<std::string>> allowedClasses_;
    std::optional<platform::Error> error_;
    uint32_t rowNumber_ = 0;
    uint32_t columns_ = 0;
};

// ---- Templates ----

template <typename T> std::optional<T> TBQResultSet::objectOfClass() {
    // Three outcomes: an object, a failure with error_ set, or, for value types only, none without
    // an error. A success leaves an earlier error_ in place.
    std::optional<T> object;
    platform::Error e;
    bool failed = false;
    // Tested before Valuable, so a type that meets both concepts is built from the whole row and
    // escapes the one-column rule.
    if constexpr (RowInitializable<T>) {
        object = T::initFromTBQResultSet(*this, e);
        // None from a row initialiser counts as a failure, and whatever it left in `e` becomes the
        // error, so it should fill `e` before returning none.
        failed = !object;
    } else if constexpr (Valuable<T>) {
        if (columns_ == 1) {
            // `failed` stays false even if the conversion gives none; the caller sees a missing
            // value, not an error.
            object = TBQValuable<T>::newFromSqliteValue(sqliteValueAtIndex(0));
        } else {
            e = platform::Error::make("SqliteErrorDomain", kResultCodeTooManyColumns,
                                      "This result set has more than one column");
            failed = true;
        }
    } else {
        static_assert(Valuable<T> || RowInitializable<T>,
                      "the class conforms neither to TBQValuable or TBQResultSetInitializer");
    }
    if (failed)
        error_ = e;
    return object;
}

// The initializer is called with the result set and an Error to fill, and returns an optional T.
// Neither concept is required of T and the column count is not checked.
template <typename T, typename Init> std::optional<T> TBQResultSet::objectOfClass(Init initializer) {
    platform::Error e;
    std::optional<T> object = initializer(*this, e);
    if (!object)
        error_ = e;
    return object;
}

// A single-pass range over the cursor. It shares ownership of the result set, but its iterators
// point at the Range itself, which must therefore outlive them and stay where it is.
template <typename T> class TBQResultSet::Range {
public:
    using Maker = std::function<std::optional<T>(TBQResultSet &)>;
    Range(std::shared_ptr<TBQResultSet> rs, Maker maker) : rs_(std::move(rs)), maker_(std::move(maker)) {}

    class iterator {
    public:
        iterator() = default;
        // Steps at once, so begin() already consumes a row; a second begin() on the same range
        // would continue from the next row, not restart.
        explicit iterator(Range *range) : range_(range) { advance(); }
        // The reference lasts until the next increment, which destroys the object before stepping.
        T &operator*() { return *current_; }
        T *operator->() { return &*current_; }
        iterator &operator++() {
            advance();
            return *this;
        }
        // Compares ranges, not positions: two live iterators of one range are equal whatever row
        // they hold. It serves only as the end test, where range_ is null.
        bool operator==(const iterator &o) const { return range_ == o.range_; }

    private:
        // Must not run on an end iterator, as range_ is dereferenced unchecked.
        void advance() {
            current_.reset();
            // A failed step ends the loop just as the last row does, so check the result set's
            // error() after the loop.
            if (!range_->rs_->next()) {
                range_ = nullptr;
                return;
            }
            current_ = range_->maker_(*range_->rs_);
            // An object that cannot be made ends the enumeration: if the second of three rows
            // gives none, the loop sees only the first. The cursor is closed because the remaining
            // rows will not be read.
            if (!current_) {
                range_->rs_->close();
                range_ = nullptr;
            }
        }
        Range *range_ = nullptr;
        std::optional<T> current_;
    };

    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

private:
    std::shared_ptr<TBQResultSet> rs_;
    Maker maker_;
};

template <typename T> TBQResultSet::Range<T> TBQResultSet::enumerateObjectsOfClass() {
    enumerationSetUp();
    return Range<T>(shared_from_this(), [](TBQResultSet &rs) { return rs.template objectOfClass<T>(); });
}

template <typename T, typename Init>
TBQResultSet::Range<T> TBQResultSet::enumerateObjectsOfClass(Init initializer) {
    enumerationSetUp();
    // The initializer is copied into the closure and again for each row, so it must be copyable,
    // and state it changes in itself does not carry over to the next row.
    return Range<T>(shared_from_this(),
                    [initializer](TBQResultSet &rs) { return rs.template objectOfClass<T>(initializer); });
}

} // namespace Tablora
