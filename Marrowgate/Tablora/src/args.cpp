// Binding side of the platform's value types.
#include <Tablora/args.h>

#include <foundation/keyed_archive.h>

#include <sqlite3.h>

namespace Tablora {

namespace {

class NullBindable final : public TBQBindable {
public:
    // This binds an explicit NULL. It serves the null kind and is also the fallback when a value
    // cannot be archived.
    void sqliteBind(sqlite3_stmt *stmt, int index) const override { sqlite3_bind_null(stmt, index); }
};

class TextBindable final : public TBQBindable {
public:
    explicit TextBindable(std::string text) : text_(std::move(text)) {}
    void sqliteBind(sqlite3_stmt *stmt, int index) const override {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so this object may die as soon as the
        // bind returns. The length is passed, so text with an embedded NUL is bound whole, and an
        // empty string binds as '' rather than NULL.
        sqlite3_bind_text64(stmt, index, text_.data(), text_.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }

private:
    std::string text_;
};

class BlobBindable final : public TBQBindable {
public:
    explicit BlobBindable(platform::Data data) : data_(std::move(data)) {}
    void sqliteBind(sqlite3_stmt *stmt, int index) const override {
        // An empty blob, not NULL, for data without bytes.
        sqlite3_bind_blob64(stmt, index, data_.empty() ? "" : static_cast<const void *>(data_.data()),
                            data_.size(), SQLITE_TRANSIENT);
    }

private:
    platform::Data data_;
};

class IntegerBindable final : public TBQBindable {
public:
    explicit IntegerBindable(int64_t v) : v_(v) {}
    void sqliteBind(sqlite3_stmt *stmt, int index) const override { sqlite3_bind_int64(stmt, index, v_); }

private:
    int64_t v_;
};

class RealBindable final : public TBQBindable {
public:
    explicit RealBindable(double v) : v_(v) {}
    void sqliteBind(sqlite3_stmt *stmt, int index) const override { sqlite3_bind_double(stmt, index, v_); }

private:
    double v_;
};

// A value that cannot be archived becomes NULL without any error reaching the caller, so a failed
// archive looks the same as a stored null.
std::shared_ptr<const TBQBindable> archiveOrNull(const platform::Value &value) {
    auto bytes = platform::archive::archive(value);
    if (!bytes.ok())
        return std::make_shared<NullBindable>();
    return std::make_shared<BlobBindable>(std::move(bytes).value());
}

} // namespace

std::shared_ptr<const TBQBindable> bindableFor(const platform::Value &value) {
    using K = platform::Value::Kind;
    // Arrays and dictionaries have no SQLite type of their own and are stored as archive blobs;
    // the other kinds map directly to a column type.
    switch (value.kind()) {
    case K::Null:
        return std::make_shared<NullBindable>();
    case K::Boolean:
        return std::make_shared<IntegerBindable>(*value.asBool() ? 1 : 0);
    case K::Integer:
        return std::make_shared<IntegerBindable>(*value.asInt64());
    case K::Unsigned:
        // SQLite integers are signed, so the 64 bits are kept and reinterpreted:
        // 18446744073709551615 is bound as -1. A reader has to cast back to unsigned, and SQL
        // comparisons see the signed value.
        return std::make_shared<IntegerBindable>(static_cast<int64_t>(std::get<uint64_t>(value.storage())));
    case K::Real:
        return std::make_shared<RealBindable>(*value.asDouble());
    case K::Text:
        return std::make_shared<TextBindable>(*value.asText());
    case K::Binary:
        return std::make_shared<BlobBindable>(*value.asData());
    case K::DateTime:
        // Stored as seconds since the Unix epoch in a REAL, the same form the Date overload below
        // uses, so both kinds of argument compare equal in SQL.
        return std::make_shared<RealBindable>(value.asDate()->unixSeconds());
    case K::Array:
    case K::Dictionary:
        return archiveOrNull(value);
    }
    return std::make_shared<NullBindable>();
}

std::shared_ptr<const TBQBindable> bindableFor(const platform::UUID &uuid) {
    // The raw bytes are bound as a blob, not the hyphenated text, so a comparison with a UUID
    // written as a string finds nothing.
    return std::make_shared<BlobBindable>(platform::Data(uuid.bytes().begin(), uuid.bytes().end()));
}

std::shared_ptr<const TBQBindable> bindableFor(const platform::Date &date) {
    return std::make_shared<RealBindable>(date.unixSeconds());
}

std::shared_ptr<const TBQBindable> bindableFor(const platform::Data &data) {
    return std::make_shared<BlobBindable>(data);
}

std::shared_ptr<const TBQBindable> bindableText(std::string text) {
    return std::make_shared<TextBindable>(std::move(text));
}

std::shared_ptr<const TBQBindable> bindableArchive(const platform::Value &coded) {
    return archiveOrNull(coded);
}

// `kind` decides which field is read. Numbers are printed with their value, while strings,
// pointers, objects and blocks are named only by type, which keeps their contents out of messages.
std::string Arg::describe() const {
    switch (kind) {
    case Kind::Int32:
        return "int " + std::to_string(i32);
    case Kind::UInt32:
        return "unsigned " + std::to_string(u32);
    case Kind::Int64:
        return "64-bit integer " + std::to_string(i64);
    case Kind::Double:
        return "double " + std::to_string(real);
    case Kind::CString:
        return "C string";
    case Kind::Pointer:
        return "pointer";
    case Kind::Object:
        return object ? "object" : "nil";
    case Kind::Injection:
        return "injection";
    case Kind::Block:
        return "block";
    }
    return "argument";
}

} // namespace Tablora
