// Format translation, preparation, binding and the clone chain of TBQStatement.
#include <Tablora/connection.h>
#include <Tablora/error.h>
#include <Tablora/log.h>
#include <Tablora/statement.h>

#include <foundation/error.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace Tablora {

namespace {

// Quotes up to ten characters starting at the offending "%"; substr stops at the end of the
// format, so a conversion near the end is quoted shorter.
[[noreturn]] void cannotCompile(std::string_view format, size_t at) {
    std::string around(format.substr(at, 10));
    platform::raise(platform::kInvalidArgumentException,
                    "cannot compile statement [" + std::string(format) + "] around [..." + around + "...]");
}

// argIndex counts from zero and the message from one, so index 0 is reported as "argument 1".
[[noreturn]] void doesNotFit(size_t argIndex, std::string_view format) {
    platform::raise(platform::kInvalidArgumentException, "argument " + std::to_string(argIndex + 1) +
                                                             " does not fit [" + std::string(format) + "]");
}

bool isIntegerKind(Arg::Kind k) { return k == Arg::Kind::Int32 || k == Arg::Kind::UInt32; }

// Whether the argument may stand for a conversion of this code.
bool fits(uint8_t code, const Arg &a) {
    // Matching goes by kind, not value: an Int64 holding 5 is refused for "%d", while a 32-bit
    // integer may widen into "%lld". Sized buffers and "%@" are checked in translate instead.
    switch (code) {
    case kCodeInt32:
    case kCodeUInt32:
        return isIntegerKind(a.kind);
    case kCodeInt64:
        return isIntegerKind(a.kind) || a.kind == Arg::Kind::Int64 || a.kind == Arg::Kind::Pointer;
    case kCodeDouble:
        return a.kind == Arg::Kind::Double;
    case kCodeCString:
        // A CString argument fits even when its pointer is null, and is later bound as NULL. An
        // object fits only if it offers text.
        return a.kind == Arg::Kind::CString || (a.kind == Arg::Kind::Object && a.text);
    default:
        return false;
    }
}

bool isLength(const Arg &a) { return isIntegerKind(a.kind) || a.kind == Arg::Kind::Int64; }
bool isBuffer(const Arg &a) {
    return a.kind == Arg::Kind::Pointer || a.kind == Arg::Kind::CString ||
           (a.kind == Arg::Kind::Object && a.text);
}
const void *bufferOf(const Arg &a) { return a.kind == Arg::Kind::Pointer ? a.pointer : a.text; }
int64_t integerOf(const Arg &a) {
    switch (a.kind) {
    case Arg::Kind::Int32:
        return a.i32;
    case Arg::Kind::UInt32:
        return a.u32;
    case Arg::Kind::Int64:
        return a.i64;
    // A pointer becomes its address, so "%p" without a length binds the address itself as an
    // integer, not the bytes behind it.
    case Arg::Kind::Pointer:
        return static_cast<int64_t>(reinterpret_cast<intptr_t>(a.pointer));
    default:
        return 0;
    }
}

// The code of a conversion other than "%@" starting at format[i] (just after "%"); sets `length`
// to the characters it spans. Returns -1 for a conversion not in the table.
int conversionCode(std::string_view f, size_t i, size_t &length) {
    // Reading past the end gives a zero character, so a format cut off after "%" or "%l" ends up
    // as -1 without reading out of range.
    auto at = [&](size_t k) -> char { return i + k < f.size() ? f[i + k] : '\0'; };
    char c = at(0);
    length = 1;
    switch (c) {
    case 'd':
    case 'i':
        return kCodeInt32;
    case 'p':
        return kCodeInt64;
    case 'u':
        return kCodeUInt32;
    case 'a':
    case 'e':
    case 'f':
    case 'g':
    case 'A':
    case 'E':
    case 'F':
    case 'G':
        return kCodeDouble;
    case 's':
        return kCodeCString;
    case 'l':
        // "%ld" and "%lld" share one 64-bit code, as do their "i" and "u" forms, so the width does
        // not depend on the platform's long.
        if (at(1) == 'l') {
            length = 3;
            return (at(2) == 'd' || at(2) == 'i' || at(2) == 'u') ? kCodeInt64 : -1;
        }
        length = 2;
        return (at(1) == 'd' || at(1) == 'i' || at(1) == 'u') ? kCodeInt64 : -1;
    case '*':
        length = 2;
        return at(1) == 's' ? kCodeSizedText : at(1) == 'p' ? kCodeSizedBlob : -1;
    // Only "%.*s" and "%.*p" are accepted here. A fixed precision such as "%.2f" gives -1, and so
    // does a width such as "%5d" through the default case.
    case '.':
        length = 3;
        if (at(1) != '*')
            return -1;
        return at(2) == 's' ? kCodeSizedText : at(2) == 'p' ? kCodeSizedBlob : -1;
    default:
        return -1;
    }
}

} // namespace

// The codes are part of the key because different formats can give the same SQL: "v=%d" and "v=%s"
// both become "v=?", yet must be bound differently. The zero byte marks where the SQL ends.
std::string Translation::key() const {
    std::string k = sql;
    k.push_back('\0');
    k.append(codes.begin(), codes.end());
    return k;
}

// Rewrites a printf-like format as SQL with "?" placeholders and records one code per conversion
// for bindArguments to follow. With an integer and an object, "a=%d AND b=%@" becomes "a=? AND
// b=?" with kCodeInt32 and kCodeObject. Arguments that do not match in kind or number raise.
Translation translate(std::string_view format, std::span<const Arg> args) {
    Translation t;
    t.sql.reserve(format.size() + 1);
    size_t argIndex = 0;
    // Moves argIndex past the argument it returns, which is why the checks below report argIndex -
    // 1.
    auto nextArg = [&]() -> const Arg & {
        if (argIndex >= args.size())
            doesNotFit(argIndex, format);
        return args[argIndex++];
    };
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            t.sql.push_back(c);
            continue;
        }
        // An escaped percent takes no argument and records no code: "LIKE 'a%%'" becomes "LIKE
        // 'a%'".
        if (i + 1 < format.size() && format[i + 1] == '%') {
            t.sql.push_back('%');
            ++i;
            continue;
        }
        // Tested before a code is added, so exactly kMaxConversions are allowed. An injection
        // counts once, however many placeholders its SQL brings.
        if (t.codes.size() >= kMaxConversions)
            platform::raise(platform::kInvalidArgumentException,
                            "a statement holds at most 1000 conversions [" + std::string(format) + "]");
        if (i + 1 < format.size() && format[i + 1] == '@') {
            const Arg &a = nextArg();
            if (a.kind == Arg::Kind::Injection) {
                t.codes.push_back(kCodeInjection);
                t.hasInjections = true;
                // The injection's SQL goes in as it stands, with any placeholders of its own. How
                // many there are is learned only at binding, from bindWithStatement.
                t.sql += a.injection->sql();
            } else if (a.kind == Arg::Kind::Block) {
                t.codes.push_back(kCodeBlock);
                t.sql.push_back('?');
            } else if (a.kind == Arg::Kind::Object) {
                t.codes.push_back(kCodeObject);
                t.sql.push_back('?');
            } else {
                doesNotFit(argIndex - 1, format);
            }
            ++i;
            continue;
        }
        size_t length = 0;
        int code = conversionCode(format, i + 1, length);
        if (code < 0)
            cannotCompile(format, i);
        if (code == kCodeSizedText || code == kCodeSizedBlob) {
            // One code covers two arguments, the length and then the buffer. Both are taken before
            // either is checked, so the length is at argIndex - 2 and the buffer at argIndex - 1.
            const Arg &len = nextArg();
            const Arg &buf = nextArg();
            if (!isLength(len))
                doesNotFit(argIndex - 2, format);
            if (!isBuffer(buf))
                doesNotFit(argIndex - 1, format);
        } else if (!fits(static_cast<uint8_t>(code), nextArg())) {
            doesNotFit(argIndex - 1, format);
        }
        t.codes.push_back(static_cast<uint8_t>(code));
        t.sql.push_back('?');
        // For "%.*s" at i = 4 the length is 3, so i moves to 7, the "s", and the loop's own step
        // goes on to 8.
        i += length;
    }
    if (argIndex != args.size())
        platform::raise(platform::kInvalidArgumentException, "too many arguments (" +
                                                                 std::to_string(args.size()) + ") for [" +
                                                                 std::string(format) + "]");
    return t;
}

TBQStatement::~TBQStatement() { invalidate(); }

// Compiles translated SQL and keeps the codes beside it for binding. It retries for as long as the
// locked handler asks for it; any other failure is reported to the error handler and gives null,
// so callers must check the result.
TBQStatementRef TBQStatement::prepare(TBQConnection &db, Translation translation) {
    TBQStatementRef s(new TBQStatement());
    s->traced_ = db.traced();
    s->sql_ = std::move(translation.sql);
    s->codes_ = std::move(translation.codes);
    for (;;) {
        // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and reused, which
        // suits the clone chain.
        int rc = sqlite3_prepare_v3(db.dbHandle(), s->sql_.c_str(), static_cast<int>(s->sql_.size()),
                                    SQLITE_PREPARE_PERSISTENT, &s->stmt_, nullptr);
        if (rc == SQLITE_OK)
            return s;
        if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
            bool again = false;
            // Nothing is compiled yet, so the handler gets no statement. If it declines, the busy
            // error takes the ordinary failure path below.
            db.callLockedHandler(nullptr, again);
            if (again)
                continue;
        }
        if (db.sqliteErrorHandler())
            db.sqliteErrorHandler()(db, s.get(),
                                    errorForDB(db.dbHandle(), std::optional<std::string_view>(s->sql_)));
        return nullptr;
    }
}

TBQStatementRef TBQStatement::clone(TBQConnection &db) const {
    Translation t;
    t.sql = sql_;
    t.codes = codes_;
    return prepare(db, std::move(t));
}

// Walks the next_ chain to the first idle statement, or adds a clone at the tail when all are
// busy. Three overlapping uses of one SQL text thus leave a chain of three for later calls. The
// result is not marked as taken: until bindArguments runs, another call can return the same one.
// Null means the clone failed to prepare.
TBQStatementRef TBQStatement::firstFree(TBQConnection &db) {
    TBQStatement *s = this;
    for (;;) {
        if (!s->inUse_)
            return s->shared_from_this();
        if (!s->next_)
            break;
        s = s->next_.get();
    }
    auto c = clone(db);
    if (!c)
        return nullptr;
    s->next_ = c;
    return c;
}

// Expects the argument list that translate accepted for these codes, since positions are not
// range-checked here. index is SQLite's placeholder number from 1 and a is the argument position;
// they drift apart, as "%.*s" takes two arguments for one placeholder.
void TBQStatement::bindArguments(std::span<const Arg> args, bool copyBuffers) {
    if (!stmt_)
        platform::raise(platform::kInternalInconsistencyException, "cannot bind a closed statement");
    if (inUse_)
        platform::raise(platform::kInternalInconsistencyException, "cannot bind a statement in use");
    // Set before any binding, so that firstFree passes this statement over until unbindForDB
    // clears the flag.
    inUse_ = true;
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. SQLITE_STATIC makes it keep the
    // caller's pointer, so those buffers must then outlive the binding.
    auto destructor = copyBuffers ? SQLITE_TRANSIENT : SQLITE_STATIC;
    int index = 1;
    size_t a = 0;
    for (uint8_t code : codes_) {
        switch (code) {
        case kCodeInt32:
            sqlite3_bind_int(stmt_, index++, static_cast<int32_t>(integerOf(args[a++])));
            break;
        case kCodeUInt32:
            // Bound as 64 bits so that large values stay positive: 4294967295 is kept, where the
            // kCodeInt32 case would bind -1.
            sqlite3_bind_int64(stmt_, index++, static_cast<uint32_t>(integerOf(args[a++])));
            break;
        case kCodeInt64:
            sqlite3_bind_int64(stmt_, index++, integerOf(args[a++]));
            break;
        case kCodeDouble:
            sqlite3_bind_double(stmt_, index++, args[a++].real);
            break;
        case kCodeCString: {
            const char *text = args[a++].text;
            if (text)
                sqlite3_bind_text(stmt_, index++, text, -1, destructor);
            else
                sqlite3_bind_null(stmt_, index++);
            break;
        }
        case kCodeSizedText:
        case kCodeSizedBlob: {
            int64_t length = integerOf(args[a++]);
            const void *buffer = bufferOf(args[a++]);
            // A null buffer or negative length becomes an empty text or blob, not NULL. SQLite
            // would bind NULL for a null pointer, hence the non-null "".
            if (!buffer || length < 0) {
                buffer = "";
                length = 0;
            }
            if (code == kCodeSizedText)
                sqlite3_bind_text64(stmt_, index++, static_cast<const char *>(buffer),
                                    static_cast<sqlite3_uint64>(length), destructor, SQLITE_UTF8);
            else
                sqlite3_bind_blob64(stmt_, index++, buffer, static_cast<sqlite3_uint64>(length), destructor);
            break;
        }
        case kCodeObject: {
            const Arg &arg = args[a++];
            if (arg.object) {
                // The object is kept until unbindForDB, because the bound value may point into its
                // memory.
                arg.object->sqliteBind(stmt_, index++);
                keepBindAlive(arg.object);
            } else {
                sqlite3_bind_null(stmt_, index++);
            }
            break;
        }
        case kCodeInjection: {
            const Arg &arg = args[a++];
            // The injection fills its own placeholders from index on and returns how many it used.
            // Starting at 2 and using 3, it leaves the next argument at 5.
            index += arg.injection->bindWithStatement(stmt_, index);
            keepBindAlive(arg.injection);
            keepBindAlive(arg.injection->bindValuesToKeepAlive());
            break;
        }
        case kCodeBlock: {
            const Arg &arg = args[a++];
            keepBindAlive(arg.block);
            // The block travels as a tagged pointer that plain SQL sees as NULL and only a lookup
            // with the same "TBQBlock" tag can read. No destructor is passed, so keepBindAlive
            // above is what holds the block.
            sqlite3_bind_pointer(stmt_, index++, const_cast<TBQBlock *>(arg.block.get()), "TBQBlock",
                                 nullptr);
            break;
        }
        default:
            break;
        }
    }
}

// The order matters. The profiling hook runs first, while the statement still has its counters;
// the reset and the clearing of bindings come before the kept objects are released, as SQLite may
// still point into them; inUse_ is cleared last, once the statement is ready for firstFree to hand
// out.
void TBQStatement::unbindForDB(TBQConnection &db, uint32_t returnedRows) {
    if (stmt_) {
        if (db.profilingHook())
            db.profilingHook()(db, stmt_, returnedRows);
        sqlite3_reset(stmt_);
        // The final 1 sets each counter back to zero and the returned value is ignored, so the
        // next run is profiled from zero.
        for (int op : {SQLITE_STMTSTATUS_FULLSCAN_STEP, SQLITE_STMTSTATUS_SORT, SQLITE_STMTSTATUS_AUTOINDEX,
                       SQLITE_STMTSTATUS_VM_STEP})
            sqlite3_stmt_status(stmt_, op, 1);
        sqlite3_clear_bindings(stmt_);
    }
    aliveBinds_.clear();
    inUse_ = false;
}

void TBQStatement::keepBindAlive(std::shared_ptr<const void> object) {
    if (object)
        aliveBinds_.push_back(std::move(object));
}

// Leaves stmt_ null, which bindArguments, unbindForDB and description check for. Finalizing comes
// before the release of the objects its bindings may use, and a repeated call finalizes nothing.
void TBQStatement::invalidate() {
    if (stmt_) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    aliveBinds_.clear();
}

std::string TBQStatement::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void *>(this));
    return std::string("<TBQStatement:") + address + " {" + (stmt_ ? sqlite3_sql(stmt_) : "INVALIDATED") +
           "}>";
}

// Copies the arguments so that they can outlive the caller's buffers, following the codes in the
// same order as bindArguments. For "%.*s" with length 3 and "abcdef", only "abc" is copied.
OwnedArguments ownedArguments(std::span<const Arg> args, std::span<const uint8_t> codes) {
    OwnedArguments owned;
    owned.args.assign(args.begin(), args.end());
    // Reserved up front, so the strings never move once pointed at.
    size_t buffers = 0;
    for (uint8_t code : codes)
        buffers += code == kCodeCString || code == kCodeSizedText || code == kCodeSizedBlob;
    if (buffers)
        owned.buffers.reserve(buffers);
    // Stores the copy in the field that bufferOf reads for this kind, so binding later finds it
    // without knowing that it was copied.
    auto own = [&](Arg &arg, const void *bytes, size_t size) {
        const char *copy = owned.buffers.emplace_back(static_cast<const char *>(bytes), size).c_str();
        if (arg.kind == Arg::Kind::Pointer)
            arg.pointer = copy;
        else
            arg.text = copy;
    };
    size_t a = 0;
    for (uint8_t code : codes) {
        if (a >= owned.args.size())
            break;
        if (code == kCodeSizedText || code == kCodeSizedBlob) {
            int64_t length = integerOf(owned.args[a++]);
            Arg &buffer = owned.args[a++];
            // A null buffer or negative length is left alone, since bindArguments turns either
            // into an empty value.
            if (const void *bytes = bufferOf(buffer); bytes && length >= 0)
                own(buffer, bytes, static_cast<size_t>(length));
            continue;
        }
        Arg &arg = owned.args[a++];
        if (code == kCodeCString && arg.text)
            own(arg, arg.text, std::strlen(arg.text));
        else if (arg.kind == Arg::Kind::Object)
            arg.text = nullptr; // the object holds its own copy
    }
    return owned;
}

// Gives null unless the value was bound under the same "TBQBlock" tag. The caller does not own the
// block; the statement holds it only until unbindForDB.
const TBQBlock *TBQPointerFromSqliteValue(sqlite3_value *value) {
    return static_cast<const TBQBlock *>(sqlite3_value_pointer(value, "TBQBlock"));
}

} // namespace Tablora
