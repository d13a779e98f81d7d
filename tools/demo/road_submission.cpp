// The road's second half: the files, the submission, the outbox stages, and what the portal and
// the submissions host kept.
#include "road.h"

#include "device_setup.h"
#include "outcome.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/catalogue_files.h>

#include <Sondex/fake_extensions.h>
#include <testing/signon/codec.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/json.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

using platform::Value;

namespace {

// Gives the wording for the transcript and for failure messages. PLRSubmissionStageNone reads as
// "done" even though followOutbox also wants the response completed before it stops, and a value
// outside the listed stages gives "?".
const char *stageName(PLRSubmissionStage stage) {
    switch (stage) {
    case PLRSubmissionStageNone: return "done";
    case PLRSubmissionStageArchived: return "archived";
    case PLRSubmissionStageUploading: return "uploading";
    case PLRSubmissionStageFailed: return "failed";
    case PLRSubmissionStageAwaitingLogin: return "awaiting login";
    case PLRSubmissionStageCompletionFailed: return "completion failed";
    }
    return "?";
}

// Cuts after the last slash: "/a/b.log" gives "b.log", a name without a slash comes back whole,
// and a path ending in a slash gives an empty string.
std::string lastComponent(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string shown(const Value &value) {
    auto written = platform::json::write(value);
    return written.ok() ? *written : "?";
}

} // namespace

// Builds the collector from the response's file requirements, has each on-device row gathered in
// turn, and leaves the file names in attachedNames_, which submit, readPortalRecord and
// readReceivedArchive all rely on.
bool Road::gatherFiles() {
    Value::Dictionary byRole; // role -> the values of its answers, what the extensions are asked with
    std::vector<PLRAttachmentRef> rows;
    onMain([&] {
        for (const auto &answer : response_->answers()) {
            auto question = answer->question();
            // Questions without a role and answers without values are left out; if two answers
            // share a role, the later one replaces the earlier.
            if (question && question->role() && answer->values())
                byRole[*question->role()] = Value(*answer->values());
        }
        // The collector is kept in the object because submit packs and sends from this same one,
        // with the files gathered into it here.
        collector_ = PLRAttachmentCollector::initWithRequirements(response_->fileRequirements());
        for (const auto &row : collector_->attachments())
            if (row->attachmentType == PLRAttachmentType::OnDevice)
                rows.push_back(row);
    });
    if (rows.empty())
        return fail("the form asks for no files from the device");
    for (const auto &row : rows) {
        // Each row gets an outcome of its own, so a completion for one row cannot be taken for the
        // next. The wait happens outside onMain, which leaves the main queue free meanwhile.
        Outcome<bool> gathered;
        onMain([&] {
            say(platform::format("\"%@\" from %@", row->displayName,
                                 row->requirement ? row->requirement->textValue("velomarOperationName").value_or("?")
                                                  : std::string("?")));
            collector_->gatherFilesForAttachment(row, Value(byRole), [done = gathered.setter()] { done(true); });
        });
        // The deadline belongs to the step and is not renewed here, so all rows share it: time
        // spent on the first is gone for the second.
        if (!gathered.wait(deadline_))
            return fail("the extension did not answer");
        // The completion only tells that gathering ended, since it sets true whatever happened.
        // Success is read from the row itself, which must be in the Gathered state and have a file
        // URL.
        bool ok = false;
        onMain([&] { ok = row->gatherState == PLRGatherState::Gathered && row->fileURL; });
        if (!ok)
            return fail(platform::format("\"%@\" was not gathered", row->displayName));
    }
    onMain([&] {
        for (const auto &url : collector_->allFileURLs())
            attachedNames_.push_back(lastComponent(url.filePath().value_or("")));
    });
    for (const auto &name : attachedNames_)
        say("attached " + name);
    if (attachedNames_.empty())
        return fail("no file was attached");
    return true;
}

// Needs the collector and names left by gatherFiles. It writes the file-zone answer first, then
// packs once for the size, and only then begins the real submission.
bool Road::submit() {
    std::optional<std::string> measured;
    uint64_t size = 0;
    onMain([&] {
        // As the editor submits: the file-zone answer names the attached files, and the folder is
        // packed once to measure it.
        if (auto question = form_->questionWithRole(PLRRoleRequiredFileZone))
            if (auto answer = response_->answerForQuestionID(Value(question->ID().value_or(0)))) {
                // The names go in the order of attachedNames_; readPortalRecord builds its
                // expected array in the same order and compares the two whole.
                Value::Array names;
                for (const auto &name : attachedNames_)
                    names.push_back(Value(name));
                answer->setValues(Value(std::move(names)));
            }
        auto archive = collector_->archivesubmissionDirectoryWithFilerToken(std::nullopt);
        if (archive.ok()) {
            // Stays empty when packing fails or the archive has no path, and either ends the step
            // below. Unreadable attributes do not: the size is then reported as 0.
            measured = archive->filePath();
            if (auto attributes = platform::files::attributes(measured.value_or("")); attributes.ok())
                size = attributes->size;
        }
    });
    if (!measured)
        return fail("the submission folder could not be packed");
    say(platform::format("measured archive %@, %d bytes", lastComponent(*measured), static_cast<int64_t>(size)));
    Outcome<std::optional<platform::Error>> begun;
    onMain([&] {
        data_->beginSubmissionForFormResponse(response_, collector_, [done = begun.setter()](const auto &e) { done(e); });
    });
    // Two layers of optional: an empty outer one means no answer before the deadline, an empty
    // inner one means the submission began without error, and a filled inner one carries the
    // error.
    auto error = begun.wait(deadline_);
    if (!error || *error)
        return fail("the submission did not begin: " +
                    (error && *error ? (*error)->localizedDescription() : std::string("no answer within the step limit")));
    say("the archive is on its way");
    return true;
}

// Alternates between reading the row on the main queue and sleeping until the observer counts
// another move, until the row is done, has failed, or the step's deadline passes.
bool Road::followOutbox() {
    // The notice only says that the stage moved; the row is read where it lives, on the main queue.
    struct Moves {
        std::mutex mutex;
        std::condition_variable changed;
        uint64_t count = 0;
    };
    // Shared ownership lets the observer's copy keep the mutex and counter valid even if it is
    // called after this function has returned.
    auto moves = std::make_shared<Moves>();
    // Observing starts before the first read, so a stage reached earlier is seen by that read and
    // a later one raises the count.
    auto token = data_->notificationCenter().addObserver(PLRFormResponseUploadStatusChangeNotification, nullptr,
                                                         [moves](const auto &) {
                                                             std::lock_guard lock(moves->mutex);
                                                             ++moves->count;
                                                             moves->changed.notify_all();
                                                         });
    std::optional<PLRSubmissionStage> shown;
    uint64_t seen = 0;
    for (;;) {
        PLRSubmissionStage current = 0;
        bool completed = false;
        // Stage and completion are read in one block on the main queue, so the pair belongs to the
        // same moment.
        onMain([&] {
            current = response_->localSubmissionStage();
            completed = response_->isCompleted();
        });
        // The empty optional differs from every stage, so the first reading is always printed;
        // after that, only changes are.
        if (current != shown)
            say(platform::format("outbox row: %@", stageName(current)));
        shown = current;
        // Both conditions are needed: a row at stage None whose response is not yet completed
        // keeps the loop waiting.
        if (current == PLRSubmissionStageNone && completed)
            break;
        if (current == PLRSubmissionStageFailed || current == PLRSubmissionStageCompletionFailed)
            return fail(platform::format("the outbox row stopped at \"%@\"", stageName(current)));
        // The lock lives only to the end of this pass. Holding it across onMain could deadlock if
        // the observer ran on the main queue and wanted the same mutex.
        std::unique_lock lock(moves->mutex);
        // Comparing counts catches moves made between the read and this wait. If the count went
        // from 0 to 2 meanwhile, the wait returns at once, seen becomes 2, and one fresh read
        // covers both.
        if (!moves->changed.wait_until(lock, deadline_, [&] { return moves->count != seen; }))
            return fail(platform::format("the outbox row stayed at \"%@\"", stageName(current)));
        seen = moves->count;
    }
    say("the response is complete");
    return true;
}

// Finds the conditional and file-zone questions in the form, then checks the portal's stored
// answers to them along with its completion and filer flags.
bool Road::readPortalRecord() {
    auto state = portal_.response(responseID_);
    if (!state)
        return fail("the portal does not know the response");
    std::optional<int64_t> conditional, fileZone;
    onMain([&] {
        for (const auto &group : form_->questionGroups())
            for (const auto &question : group->questions()) {
                if (question->conditionQuestionID())
                    conditional = question->ID();
                if (question->role() == std::optional<std::string>(PLRRoleRequiredFileZone))
                    fileZone = question->ID();
            }
    });
    // These start as non-arrays, so a question the portal holds no answer for fails the checks
    // below just as a wrong answer does.
    Value conditionalValues, fileZoneValues;
    for (const auto &[id, answer] : state->answers) {
        say(platform::format("answer %d (question %d): %@", id, answer.questionID, shown(answer.values)));
        if (conditional && answer.questionID == *conditional)
            conditionalValues = answer.values;
        if (fileZone && answer.questionID == *fileZone)
            fileZoneValues = answer.values;
    }
    say(platform::format("\"is_complete\": %@, \"used_filer\": %@", state->isComplete ? "true" : "false",
                         state->usedFiler ? "true" : "false"));
    if (!conditionalValues.isArray() || conditionalValues.size() == 0)
        return fail("the portal holds no answer to the conditional question");
    Value::Array names;
    for (const auto &name : attachedNames_)
        names.push_back(Value(name));
    if (fileZoneValues != Value(std::move(names)))
        return fail("the file-zone answer does not name the attached files");
    if (!state->isComplete || !state->usedFiler)
        return fail("the response is not complete with the filer");
    return true;
}

// Checks the most recent upload: it was accepted, holds "__fileclerk.json", and carries every
// attached file with unchanged content.
bool Road::readReceivedArchive() {
    auto uploads = portal_.uploads();
    if (uploads.empty())
        return fail("the submissions host received nothing");
    const auto &upload = uploads.back();
    if (!upload.rejection.empty() || !upload.archiveError.empty())
        return fail("the upload was refused: " + upload.rejection + upload.archiveError);
    for (const auto &entry : upload.entries)
        say(platform::format("entry %@  %d bytes  sha256 %@", entry.name, static_cast<int64_t>(entry.size), entry.sha256));
    say(platform::format("archive sha256 %@  %d bytes", upload.sha256, static_cast<int64_t>(upload.bodyLength)));
    // Matches on the last path component, so the folder an entry sits under inside the archive
    // does not matter.
    auto entryNamed = [&](const std::string &name) {
        return std::find_if(upload.entries.begin(), upload.entries.end(),
                            [&](const testing_portal::ArchiveEntry &e) { return lastComponent(e.name) == name; });
    };
    if (entryNamed("__fileclerk.json") == upload.entries.end())
        return fail("the archive holds no \"__fileclerk.json\"");
    // Each gathered log arrives as the extension wrote it.
    for (const auto &name : attachedNames_) {
        auto entry = entryNamed(name);
        if (entry == upload.entries.end())
            return fail("the archive lacks " + name);
        // The extension's file is hashed afresh and compared with the digest recorded for the
        // entry. A file that cannot be read from this extension's folder counts as a difference,
        // and the ok() test must come before the contents are used.
        auto written = platform::files::readFile(SDQFakeLauncher::folderFor(kDemoLogExtension) + "/" + name);
        if (!written.ok() || testing_signon::codec::sha256Hex(std::string(written->begin(), written->end())) != entry->sha256)
            return fail(name + " in the archive differs from the extension's file");
    }
    return true;
}
