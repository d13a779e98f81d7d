// Fake extensions: their files written on each request, their answers scheduled on the platform
// clock.
#include <Sondex/fake_extensions.h>

#include <foundation/files.h>

#include <cerrno>

using namespace platform;

namespace {

// Stands in for real extension programs: each identifier has a script saying which files to offer,
// how late to answer and on which queue. Scripts come from script or from a JSON description
// through fromJSON, and requestAttachments plays them back, writing the files just before it
// answers. The scripts and the recorded request parameters share one mutex, which is released
// before an answer is scheduled.
Error descriptionError(const std::string &text) {
    return Error::make(kGeneralErrorDomain, kFileReadCorruptFileError, "fake extensions: " + text);
}

// The fake's items on disk, made again for each request as an extension would.
std::vector<SDQAttachmentItemRef> writeItems(const std::string &identifier, const SDQFakeScript &script) {
    std::string folder = SDQFakeLauncher::folderFor(identifier);
    (void)files::createFolder(folder, true);
    std::vector<SDQAttachmentItemRef> items;
    for (const auto &item : script.items) {
        std::string path = folder + "/" + item.name;
        // The link itself is looked at, so a symbolic link whose target is gone still counts as
        // present. Whatever already exists at the path is left alone, which keeps its dates from
        // one request to the next.
        if (!item.missing && !files::attributesOfLink(path).ok()) {
            if (item.symlink)
                (void)files::createSymbolicLink(path, *item.symlink);
            else
                (void)files::writeAtomically(
                    path, Data(item.size, static_cast<uint8_t>('a' + item.name.size() % 26)));
        }
        auto attachment = std::make_shared<SDQAttachmentItem>(URL::fileURL(path));
        // An item scripted as missing is still offered. If its attributes cannot be read, it goes
        // out without a modification date.
        if (auto attributes = files::attributes(path); attributes.ok())
            attachment->modificationDate = attributes->modified;
        items.push_back(std::move(attachment));
    }
    return items;
}

} // namespace

// A second script for the same identifier replaces the first; an answer already scheduled keeps
// the copy it took.
void SDQFakeLauncher::script(const std::string &identifier, SDQFakeScript script) {
    std::lock_guard lock(mutex_);
    scripts_[identifier] = std::move(script);
}

std::string SDQFakeLauncher::folderFor(const std::string &identifier) {
    return "/var/mobile/Library/Sondex/" + identifier;
}

// All or nothing: one bad identifier or item name fails the whole description, and the launcher
// built so far is dropped.
Result<std::shared_ptr<SDQFakeLauncher>> SDQFakeLauncher::fromJSON(const Value &description) {
    const Value::Dictionary *extensions = description["extensions"].asDictionary();
    if (!extensions)
        return descriptionError("no \"extensions\" object");
    auto launcher = std::make_shared<SDQFakeLauncher>();
    for (const auto &[identifier, entry] : *extensions) {
        // The identifier becomes a folder name in folderFor, so a slash or a leading dot is
        // refused; "../other" would otherwise lead out of the Sondex folder.
        if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.front() == '.')
            return descriptionError("bad identifier " + identifier);
        SDQFakeScript script;
        if (const Value::Array *items = entry["items"].asArray()) {
            for (const Value &item : *items) {
                SDQFakeItem fake;
                fake.name = item["name"].textOr();
                // Item names are joined to the folder in the same way. A leading dot is allowed
                // here, so ".hidden" passes while "." and ".." do not.
                if (fake.name.empty() || fake.name.find('/') != std::string::npos || fake.name == "." ||
                    fake.name == "..")
                    return descriptionError("bad item name in " + identifier);
                // A missing size counts as 0 and a negative one is raised to 0 before the cast,
                // since -1 would turn into a huge unsigned size.
                fake.size = static_cast<uint64_t>(std::max<int64_t>(0, item["size"].asInt64().value_or(0)));
                if (const std::string *target = item["symlink"].asText())
                    fake.symlink = *target;
                fake.missing = item["missing"].asBool().value_or(false);
                script.items.push_back(std::move(fake));
            }
        }
        script.delay = seconds(entry["delay"].asDouble().value_or(0));
        // Only the text "main" selects the main queue; a missing or different value means the
        // global one.
        script.answerOnMain = entry["queue"].textOr() == "main";
        script.neverAnswers = entry["neverAnswers"].asBool().value_or(false);
        script.answersTwice = entry["answersTwice"].asBool().value_or(false);
        launcher->script(identifier, std::move(script));
    }
    return launcher;
}

// Gives a copy of the parameters of each request made so far, oldest first, or an empty list for
// an identifier that was never asked.
std::vector<Value> SDQFakeLauncher::parameters(const std::string &identifier) const {
    std::lock_guard lock(mutex_);
    auto it = parameters_.find(identifier);
    return it == parameters_.end() ? std::vector<Value>{} : it->second;
}

bool SDQFakeLauncher::provides(const std::string &identifier) const {
    std::lock_guard lock(mutex_);
    return scripts_.count(identifier) > 0;
}

void SDQFakeLauncher::requestAttachments(const std::string &identifier, const Value &parameters,
                                         SDQAttachmentsHandler answer) {
    SDQFakeScript script;
    {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find(identifier);
        // An unknown identifier gets no answer at all, and its parameters are not recorded.
        if (it == scripts_.end())
            return;
        script = it->second;
        // Recorded before the neverAnswers check, so a test can see a request that stays
        // unanswered.
        parameters_[identifier].push_back(parameters);
    }
    if (script.neverAnswers)
        return;
    const QueueRef &queue = script.answerOnMain ? Queue::main() : Queue::global();
    // The block holds copies and does not refer to the launcher, so the launcher may be gone when
    // the delay runs out. The files are written then, not at the time of the request.
    queue->asyncAfter(script.delay, [identifier, script, answer = std::move(answer)] {
        auto items = writeItems(identifier, script);
        answer(items);
        if (script.answersTwice)
            answer(items);
    });
}
