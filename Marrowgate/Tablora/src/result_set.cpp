// TBQResultSet: stepping, closing, column conversions and the read side of value conversion.
#include "connection_registry.h"

#include <Tablora/connection.h>
#include <Tablora/error.h>
#include <Tablora/result_set.h>

#include <foundation/plist.h>

#include <sqlite3.h>

namespace Tablora {

// ---- Value conversion from SQLite values ----

std::optional<int64_t> TBQValuable<int64_t>::newFromSqliteValue(sqlite3_value *v) {
    // A null pointer and SQL NULL both give none, so zero stays a real value. Other types go
    // through SQLite's conversion: the text '12abc' reads as 12.
    if (!v || sqlite3_value_type(v) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_value_int64(v);
}

std::optional<double> TBQValuable<double>::newFromSqliteValue(sqlite3_value *v) {
    if (!v || sqlite3_value_type(v) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_value_double(v);
}

std::optional<platform::Value> TBQValuable<platform::Value>::newFromSqliteValue(sqlite3_value *v) {
    if (!v || sqlite3_value_type(v) == SQLITE_NULL)
        return std::nullopt;
    // The stored type is checked first so that a REAL keeps its fraction; whatever else is not
    // NULL goes through the integer conversion.
    if (sqlite3_value_type(v) == SQLITE_FLOAT)
        return platform::Value(sqlite3_value_double(v));
    return platform::Value(static_cast<int64_t>(sqlite3_value_int64(v)));
}

std::optional<std::string> TBQValuable<std::string>::newFromSqliteValue(sqlite3_value *v) {
    if (!v || sqlite3_value_type(v) == SQLITE_NULL)
        return std::nullopt;
    // The text is fetched before its length, because fetching may convert the value to UTF-8 and
    // the byte count must describe the converted form. Building from the count also keeps embedded
    // zero bytes.
    const unsigned char *text = sqlite3_value_text(v);
    int length = sqlite3_value_bytes(v);
    return std::string(
        reinterpret_cast<const char *>(text ? text : reinterpret_cast<const unsigned char *>("")),
        static_cast<size_t>(length));
}

std::optional<platform::Data> TBQValuable<platform::Data>::newFromSqliteValue(sqlite3_value *v) {
    if (!v || sqlite3_value_type(v) == SQLITE_NULL)
        return std::nullopt;
    const auto *bytes = static_cast<const uint8_t *>(sqlite3_value_blob(v));
    int length = sqlite3_value_bytes(v);
    // SQLite gives a null pointer for a zero-length blob, so an empty blob becomes empty Data,
    // distinct from the none that stands for NULL.
    if (!bytes || length <= 0)
        return platform::Data{};
    return platform::Data(bytes, bytes + length);
}

std::optional<platform::Date> TBQValuable<platform::Date>::newFromSqliteValue(sqlite3_value *v) {
    if (!v || sqlite3_value_type(v) == SQLITE_NULL)
        return std::nullopt;
    return platform::Date::fromUnixSeconds(sqlite3_value_double(v));
}

std::optional<platform::UUID> TBQValuable<platform::UUID>::newFromSqliteValue(sqlite3_value *v) {
    if (!v)
        return std::nullopt;
    if (sqlite3_value_type(v) == SQLITE_BLOB) {
        // The copy below reads 16 bytes without a further check, so a blob of any other size, say
        // 15, gives none.
        if (sqlite3_value_bytes(v) != 16)
            return std::nullopt;
        platform::UUID::Bytes bytes{};
        const auto *p = static_cast<const uint8_t *>(sqlite3_value_blob(v));
        std::copy(p, p + 16, bytes.begin());
        return platform::UUID(bytes);
    }
    if (sqlite3_value_type(v) == SQLITE_TEXT) {
        auto text = TBQValuable<std::string>::newFromSqliteValue(v);
        return text ? platform::UUID::fromString(*text) : std::nullopt;
    }
    // NULL, integers and reals have no UUID form here and read as none.
    return std::nullopt;
}

// ---- Life ----

TBQResultSet::TBQResultSet(TBQStatementRef statement, std::shared_ptr<TBQConnection> db)
    : stmt_(std::move(statement)), db_(std::move(db)) {
    // Without a statement the set is born failed: it carries the connection's last error, and
    // step() returns false because there is nothing to run.
    if (stmt_)
        columns_ = static_cast<uint32_t>(sqlite3_column_count(stmt_->handle()));
    else if (db_)
        error_ = db_->lastError();
    // SQLite reports autocommit as 0 while a transaction is open. The state is remembered so that
    // step() can tell whether a later failure ended that transaction.
    inTransaction_ = db_ && db_->dbHandle() && sqlite3_get_autocommit(db_->dbHandle()) == 0;
}

TBQResultSet::~TBQResultSet() { close(); }

// Hands the statement back through unbindForDB, which resets it and frees it for reuse, then drops
// both references. A second call finds them null and does nothing, so step(), a caller and the
// destructor may each close the set.
void TBQResultSet::close() {
    if (stmt_ && db_)
        stmt_->unbindForDB(*db_, rowNumber_);
    stmt_.reset();
    db_.reset();
}

sqlite3_stmt *TBQResultSet::stmt() const { return stmt_ ? stmt_->handle() : nullptr; }

// Returns true while there is a row. Running out of rows and failing both close the set and return
// false; error_ tells them apart. With requireRow, reaching the end is itself recorded as an
// error.
bool TBQResultSet::step(bool requireRow) {
    if (!stmt_ || !db_)
        return false;
    int rc;
    for (;;) {
        rc = sqlite3_step(stmt_->handle());
        // The low byte is the primary result code, so extended codes count too:
        // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
        if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED)
            break;
        bool again = false;
        db_->callLockedHandler(stmt_.get(), again);
        if (!again)
            break;
        // A reset keeps the bindings, so the retry runs with the same arguments.
        sqlite3_reset(stmt_->handle());
    }
    db_->lockWaitDone();
    if (rc == SQLITE_ROW) {
        ++rowNumber_;
        return true;
    }
    if (rc == SQLITE_DONE) {
        if (requireRow)
            error_ = errorWithSqliteCode(kResultCodeNoResult, "no result found");
        close();
        return false;
    }
    // The error is read while the statement and connection are still held and before close()
    // resets the statement.
    platform::Error e = errorForDB(db_->dbHandle(), stmt_->handle());
    error_ = e;
    // close() drops the members, so these local references keep both objects alive for the
    // handlers below. By the time a handler runs, this set has already given the statement back.
    auto db = db_;
    auto stmt = stmt_;
    // True when the transaction open at construction is gone, that is, autocommit went from 0 to
    // nonzero. SQLite may roll back by itself on some failures, such as a full disk.
    bool rolledBack = inTransaction_ && sqlite3_get_autocommit(db->dbHandle()) != 0;
    close();
    // A rollback that the batch could not recover from goes to the rollback handler alone, and the
    // error handler stays silent even if no rollback handler is set. Ordinary failures and
    // recovered batches go to the error handler.
    if (rolledBack && !db->recoverRolledBackBatch()) {
        if (db->autoRollbackHandler())
            db->autoRollbackHandler()(*db, stmt.get(), e);
    } else if (db->sqliteErrorHandler()) {
        db->sqliteErrorHandler()(*db, stmt.get(), e);
    }
    return false;
}

// Enumerating uses up the rows by stepping, so a second set-up raises rather than going on from
// wherever the first one stopped.
void TBQResultSet::enumerationSetUp() {
    if (enumerationSet_)
        platform::raise(platform::kInvalidArgumentException, "-enumerateObjectsOfClass: was called twice");
    enumerationSet_ = true;
}

std::string TBQResultSet::description() const {
    return "<TBQResultSet:" + addressOf(this) + " {stmt: " + (stmt_ ? stmt_->description() : "(null)") +
           "; row: " + std::to_string(rowNumber_) + "; closed:" + (db_ ? "no" : "yes") + "}>";
}

// ---- Columns ----

std::string TBQResultSet::columnNameAtIndex(int index) const {
    const char *name = stmt() ? sqlite3_column_name(stmt(), index) : nullptr;
    return name ? name : "";
}

// The value belongs to the statement and must not be used after the next step or after close. A
// closed set gives null, which the newFromSqliteValue conversions read as none.
sqlite3_value *TBQResultSet::sqliteValueAtIndex(int index) const {
    return stmt() ? sqlite3_column_value(stmt(), index) : nullptr;
}

// A closed set reports each column as null, in line with the other readers.
bool TBQResultSet::isNullAtIndex(int index) const {
    return !stmt() || sqlite3_column_type(stmt(), index) == SQLITE_NULL;
}

std::optional<platform::Value> TBQResultSet::numberAtIndex(int index) const {
    return objectOfClassAtIndex<platform::Value>(index);
}
std::optional<platform::Date> TBQResultSet::dateAtIndex(int index) const {
    return objectOfClassAtIndex<platform::Date>(index);
}
std::optional<std::string> TBQResultSet::stringAtIndex(int index) const {
    return objectOfClassAtIndex<std::string>(index);
}
std::optional<platform::Data> TBQResultSet::dataAtIndex(int index) const {
    return objectOfClassAtIndex<platform::Data>(index);
}
std::optional<platform::UUID> TBQResultSet::uuidAtIndex(int index) const {
    return objectOfClassAtIndex<platform::UUID>(index);
}

// The span points into SQLite's own memory and holds only until the next step, close or type
// conversion of this column; copy the bytes to keep them longer. NULL gives none, while an empty
// blob gives an empty span.
std::optional<std::span<const uint8_t>> TBQResultSet::dataAtIndexNoCopy(int index) const {
    if (isNullAtIndex(index))
        return std::nullopt;
    const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(stmt(), index));
    int length = sqlite3_column_bytes(stmt(), index);
    return std::span<const uint8_t>(bytes, bytes ? static_cast<size_t>(length) : 0);
}

// This and the next two readers give 0 both for NULL and for a closed set, so isNullAtIndex is
// needed to tell a stored zero apart.
int32_t TBQResultSet::intAtIndex(int index) const { return stmt() ? sqlite3_column_int(stmt(), index) : 0; }
int64_t TBQResultSet::longLongAtIndex(int index) const {
    return stmt() ? sqlite3_column_int64(stmt(), index) : 0;
}
double TBQResultSet::doubleAtIndex(int index) const {
    return stmt() ? sqlite3_column_double(stmt(), index) : 0;
}
// The pointer is SQLite's and ends with the next step or close. It is null for NULL and for a
// closed set.
const char *TBQResultSet::UTF8StringAtIndex(int index) const {
    return stmt() ? reinterpret_cast<const char *>(sqlite3_column_text(stmt(), index)) : nullptr;
}

namespace {
// Text, integers and reals read as themselves; anything else none.
std::optional<platform::Value> scalarValue(sqlite3_stmt *s, int index) {
    switch (sqlite3_column_type(s, index)) {
    case SQLITE_TEXT:
        return platform::Value(std::string(reinterpret_cast<const char *>(sqlite3_column_text(s, index)),
                                           static_cast<size_t>(sqlite3_column_bytes(s, index))));
    case SQLITE_INTEGER:
        return platform::Value(static_cast<int64_t>(sqlite3_column_int64(s, index)));
    case SQLITE_FLOAT:
        return platform::Value(sqlite3_column_double(s, index));
    default:
        return std::nullopt;
    }
}
} // namespace

std::optional<platform::Value> TBQResultSet::plistAtIndex(int index) const {
    if (!stmt())
        return std::nullopt;
    // The stored type picks the route: a blob is parsed as a property list, anything else is read
    // as a scalar. A blob that does not parse gives none and leaves error_ as it was, unlike
    // unarchive.
    if (sqlite3_column_type(stmt(), index) == SQLITE_BLOB) {
        auto bytes = dataAtIndex(index);
        if (!bytes)
            return std::nullopt;
        auto value = platform::plist::readValue(*bytes);
        if (!value.ok())
            return std::nullopt;
        return std::move(value).value();
    }
    return scalarValue(stmt(), index);
}

// Makes one decoding attempt per class name, in the set's sorted order, and returns the first that
// succeeds. With "array" and "string", "array" is tried first. error_ changes only when every
// attempt fails, and then holds the last failure; an empty set gives none without an error.
std::optional<platform::Value> TBQResultSet::unarchive(int index, const std::set<std::string> &classes) {
    auto bytes = dataAtIndex(index);
    if (!bytes)
        return std::nullopt;
    std::optional<platform::Error> lastFailure;
    for (const auto &cls : classes) {
        platform::archive::DecodeOptions options{cls, classes};
        auto value = platform::archive::unarchive(*bytes, options);
        if (value.ok())
            return std::move(value).value();
        lastFailure = value.error();
    }
    if (lastFailure)
        error_ = *lastFailure;
    return std::nullopt;
}

std::optional<platform::Value> TBQResultSet::archivedObjectOfClasses(const std::set<std::string> &classes,
                                                                     int index) {
    if (!stmt())
        return std::nullopt;
    if (sqlite3_column_type(stmt(), index) == SQLITE_BLOB)
        return unarchive(index, classes);
    return scalarValue(stmt(), index);
}

std::optional<platform::Value> TBQResultSet::objectAtIndex(int index) {
    // The caller's classes replace these only when allowedClasses_ is set and
    // requiresSecureCoding_ is on; if either is missing, these five apply.
    static const std::set<std::string> kDefaultClasses = {"dictionary", "array", "string", "number", "data"};
    // Decoding is always restricted: without secure coding the default classes still apply, as no
    // archive from a file is trusted to name any class it likes.
    return archivedObjectOfClasses(
        allowedClasses_ && requiresSecureCoding_ ? *allowedClasses_ : kDefaultClasses, index);
}

} // namespace Tablora
