// The status file: a binary property list, read only from a regular file of ours.
#include <TrevadShared/status_store.h>

#include <TrevadShared/logging.h>
#include <TrevadShared/paths.h>

#include <Tallyhold/analytics.h>

#include <foundation/plist.h>

namespace trevad {

using namespace platform;

namespace {

// Holds the status in memory and mirrors it to a binary property list. Public calls go through
// run, which puts the work on the queue when there is one, so changes, copies and file writes take
// turns; word_ is refreshed after each change so the word can be read separately. load comes
// first, because a write merges into an existing dictionary and does nothing when there is none.
// Metrics are sent after the queued work has ended.
enum class FileRead { Dictionary, Missing, NotDictionary, Unreadable };

FileRead readStatusFile(Value &out) {
    auto bytes = readPrivateFile(kStatusFileName);
    // Missing and unreadable are kept apart because load creates a file for the first and must
    // leave the second alone.
    if (!bytes.ok())
        return bytes.error().code() == ENOENT ? FileRead::Missing : FileRead::Unreadable;
    auto value = plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return FileRead::NotDictionary;
    out = std::move(value).value();
    return FileRead::Dictionary;
}

Status writeStatusDictionary(const Value &dictionary) {
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(dictionary, plist::Format::Binary));
    return writePrivateFileAtomically(kStatusFileName, bytes);
}

} // namespace

void setMetric(const char *key, int64_t value) { (void)TYDClientSetValueForScalarKey(key, value); }
void addMetric(const char *key, int64_t value) { (void)TYDClientAddValueForScalarKey(key, value); }

bool StatusStore::exists() {
    Value ignored;
    return readStatusFile(ignored) == FileRead::Dictionary;
}

void StatusStore::run(const std::function<void()> &block) const {
    if (queue_)
        queue_->sync(block);
    else
        block();
}

void StatusStore::load() {
    run([&] {
        Value dictionary;
        FileRead read = readStatusFile(dictionary);
        // The bad file is renamed before the read counts as missing, so its content is kept while
        // a new file takes its name.
        if (read == FileRead::NotDictionary) {
            _TVDLog(kLogError, "status file is not a dictionary, setting it aside as statusfile.bad");
            (void)renamePrivateFile(kStatusFileName, "statusfile.bad");
            read = FileRead::Missing;
        }
        if (read == FileRead::Dictionary) {
            status_ = statusFromDictionary(dictionary);
        } else {
            _TVDLog(kLogError, "status dictionary empty, creating new");
            status_ = freshStatus();
            // An unreadable file is not replaced: the fresh status then lives in memory only.
            if (read == FileRead::Missing) {
                if (auto written = writeStatusDictionary(statusDictionary(status_)); !written.ok())
                    _TVDLog(kLogError, "could not write the status file: %@", written.error());
            }
        }
        word_ = status_.word;
    });
}

// Expects to be called from inside run and does not enter the queue itself, so mark and update can
// change and write in one turn.
void StatusStore::writeLocked() {
    _TVDLog(kLogDebug, "IN STATUS WRITE: 0x%llx", static_cast<unsigned long long>(status_.word));
    Value current;
    if (readStatusFile(current) != FileRead::Dictionary) {
        _TVDLog(kLogDebug, "IN STATUS WRITE, dict NULL");
        return;
    }
    // The fresh keys are laid over what the file holds, so keys this code does not know survive
    // the write.
    const Value fresh = statusDictionary(status_);
    for (const auto &[key, value] : *fresh.asDictionary())
        (*current.asDictionary())[key] = value;
    if (auto written = writeStatusDictionary(current); !written.ok())
        _TVDLog(kLogError, "could not write the status file: %@", written.error());
}

void StatusStore::write() {
    run([&] { writeLocked(); });
}

void StatusStore::mark(Mark mark, int type, uint64_t files) {
    MarkEffect effect;
    run([&] {
        effect = applyMark(status_, mark, type, files);
        word_ = status_.word;
        if (effect.write)
            writeLocked();
    });
    // The block has finished by now, as run waits for it, so effect is filled in and the queue is
    // not held during the metric call.
    if (effect.metric)
        setMetric(effect.metric, 1);
}

void StatusStore::update(const std::function<void(TrevadStatus &)> &change, bool write) {
    run([&] {
        change(status_);
        word_ = status_.word;
        if (write)
            writeLocked();
    });
}

// The copy is made in one turn on the queue, so its word and counters belong to the same moment.
TrevadStatus StatusStore::snapshot() const {
    TrevadStatus copy;
    run([&] { copy = status_; });
    return copy;
}

} // namespace trevad
