// TBQStatement: one prepared statement made from a format. Translation turns every conversion into
// "?" (or an injected fragment's SQL) and records one kind code per conversion; binding then walks
// the codes. Statements of one SQL text form a clone chain so several result sets can use the same
// text at once: a statement in use is never bound again, the next free clone is taken or made.
#pragma once

#include <Tablora/args.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace Tablora {

class TBQConnection;

// Kind codes, one per conversion.
enum KindCode : uint8_t {
    kCodeInt32 = 0,
    kCodeUInt32 = 1,
    kCodeInt64 = 2,
    kCodeDouble = 3,
    kCodeCString = 4,
    kCodeSizedText = 5,
    kCodeSizedBlob = 6,
    kCodeObject = 7,
    kCodeInjection = 8,
    kCodeBlock = 9,
};

inline constexpr size_t kMaxConversions = 1000;

struct Translation {
    std::string sql;            // the text that is prepared
    std::vector<uint8_t> codes; // one per conversion
    bool hasInjections = false;
    // SQL text, NUL, then the codes: the cache key of statements with injections.
    std::string key() const;
};

// Translates `format` for these arguments. A malformed format or an argument that does not fit its
// conversion raises the invalid-argument exception (programming errors, never input).
Translation translate(std::string_view format, std::span<const Arg> args);

class TBQStatement : public std::enable_shared_from_this<TBQStatement> {
public:
    ~TBQStatement();
    TBQStatement(const TBQStatement &) = delete;
    TBQStatement &operator=(const TBQStatement &) = delete;

    // Prepares the translated SQL on the connection (waiting out locks through its locked handler);
    // nullptr when SQLite refuses it (the connection's error handler has been told).
    static std::shared_ptr<TBQStatement> prepare(TBQConnection &db, Translation translation);
    // A fresh statement with the same SQL and codes.
    std::shared_ptr<TBQStatement> clone(TBQConnection &db) const;

    // Binds every argument by its kind code and marks the statement in use. C buffers (%s, %.*s,
    // %.*p) are bound in place for executions and copied for fetches, whose rows outlive the call.
    void bindArguments(std::span<const Arg> args, bool copyBuffers);
    // Ends a use: profiling hook, reset, counters, bindings cleared, kept objects dropped.
    void unbindForDB(TBQConnection &db, uint32_t returnedRows);
    void keepBindAlive(std::shared_ptr<const void> object);
    void invalidate();

    sqlite3_stmt *handle() const { return stmt_; }
    bool inUse() const { return inUse_; }
    bool isTraced() const { return traced_; }
    const std::string &sql() const { return sql_; }
    std::span<const uint8_t> codes() const { return codes_; }
    // First statement of the chain that is not in use, making and appending a clone when all are.
    std::shared_ptr<TBQStatement> firstFree(TBQConnection &db);
    std::string description() const;

private:
    TBQStatement() = default;
    sqlite3_stmt *stmt_ = nullptr;
    std::shared_ptr<TBQStatement> next_;
    std::vector<std::shared_ptr<const void>> aliveBinds_;
    std::vector<uint8_t> codes_;
    std::string sql_;
    bool inUse_ = false;
    bool traced_ = false;
};

using TBQStatementRef = std::shared_ptr<TBQStatement>;

// Arguments that own every buffer they point to, for a statement run again after its caller returned.
// Move-only: the arguments point into `buffers`.
struct OwnedArguments {
    OwnedArguments() = default;
    OwnedArguments(OwnedArguments &&) = default;
    OwnedArguments &operator=(OwnedArguments &&) = default;
    OwnedArguments(const OwnedArguments &) = delete;
    OwnedArguments &operator=(const OwnedArguments &) = delete;
    std::vector<Arg> args;
    std::vector<std::string> buffers;
};
// Copies `args` as the conversion `codes` of their statement read them.
OwnedArguments ownedArguments(std::span<const Arg> args, std::span<const uint8_t> codes);

// For SQL functions that receive a block bound with a "%@": the block held by an integer value, or
// nullptr for a value of another type.
const TBQBlock *TBQPointerFromSqliteValue(sqlite3_value *value);

} // namespace Tablora
