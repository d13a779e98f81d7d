// The collector's rows: gathering through the diagnostic extensions, screenshots and videos,
// keeping rows in line with the requirements, removal, listing and sorting.
#include <PlumoraData/attachment_collector.h>

#include "issue_areas.h"

#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/log.h>

#include <Sondex/extension.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/path.h>
#include <foundation/process.h>
#include <foundation/text.h>

#include <algorithm>

using platform::Data;
using platform::Queue;
using platform::URL;
using platform::Value;

namespace {

// Collects the files of one submission in a dated folder and keeps a list of rows for
// requirements, screenshots and videos. Copying and writing run on a global queue, and their
// results return to the rows through the main queue. Two marks sort out late work: a gather number
// on the row tells whether a result is still wanted, and the shared gate tells whether gathering
// was cancelled or the folder is gone, in which case the work removes what it made. The folder is
// archived with the filer token, and removed either directly or through the list of cancelled
// folders.
std::string pathOf(const URL &url) { return url.filePath().value_or(""); }

void systemLogLine(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Error, platform::process::programName(), text);
}

// "." and ".." taken lexically, so a name cannot climb out of the folder it is joined to.
std::string lexicallyNormal(const std::string &path) {
    std::vector<std::string> parts;
    for (const auto &component : platform::pathComponents(path)) {
        if (component == "/" || component == "." || component.empty())
            continue;
        if (component == "..") {
            // A ".." at the root is ignored, so "/a/../../b" gives "/b". The disk is not consulted
            // and links are not resolved.
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(component);
    }
    std::string out;
    for (const auto &part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// What the main queue needs to know of a requirement, read there (records stay on their queue).
struct RequirementFacts {
    std::string operation;
    std::string name;
    std::optional<platform::Regex> pattern;
};

bool matches(const RequirementFacts &facts, const std::string &fileName) {
    // A requirement without a pattern matches nothing, so a gather that returns several items
    // copies none of them for it. A single item is not tested against the pattern.
    if (!facts.pattern)
        return false;
    auto found = facts.pattern->matchesAnywhere(fileName);
    return found.ok() && *found;
}

} // namespace

struct PLRAttachmentCollector::GatherOutcome {
    std::optional<URL> fileURL; // none: failed
};

PLRAttachmentCollector::PLRAttachmentCollector() : plumoraDir_(URL::fileURL("/tmp", true)) {}

std::shared_ptr<PLRAttachmentCollector> PLRAttachmentCollector::init() {
    SDQExtensionManager::sharedInstance().loadExtensions();
    std::shared_ptr<PLRAttachmentCollector> collector(new PLRAttachmentCollector());
    collector->createSubmissionFolder();
    return collector;
}

std::shared_ptr<PLRAttachmentCollector> PLRAttachmentCollector::initWithRequirements(
    const std::vector<std::shared_ptr<PLRFileRequirement>> &requirements) {
    auto collector = init();
    // Requirements that name no operation and are not refused give no row and are passed over.
    for (const auto &requirement : requirements)
        if (auto row = attachmentFromRequirement(requirement))
            collector->attachments_.push_back(std::move(row));
    // This row stands for a button, not a file. sortAttachments() keeps it behind the requirement
    // and media rows, because its type falls into the last group.
    auto add = std::make_shared<PLRAttachment>();
    add->attachmentType = PLRAttachmentType::Add;
    add->gatherState = PLRGatherState::Button;
    add->displayName = "Add image or video";
    collector->attachments_.push_back(std::move(add));
    return collector;
}

void PLRAttachmentCollector::createSubmissionFolder() {
    std::string library = platform::files::libraryFolder();
    plumoraDir_ = library.empty() ? URL::fileURL("/tmp", true) : URL::fileURL(library + "/Plumora", true);
    // The dated name gives each collector a folder of its own below the shared one.
    URL folder = plumoraDir_.appendingPathComponent(uniqueDateString(), true);
    if (!platform::files::isFolder(pathOf(folder)) &&
        !platform::files::createFolder(pathOf(folder), true).ok())
        PLRLog::logError(PLR_CALLER("-[PLRAttachmentCollector createSubmissionFolder]"),
                         "Error: Create folder failed %@", folder.absoluteString());
    submissionDir_ = folder;
}

PLRAttachmentRef
PLRAttachmentCollector::attachmentFromRequirement(const std::shared_ptr<PLRFileRequirement> &requirement) {
    if (!requirement)
        return nullptr;
    auto onDevice = requirement->textValue("velomarOperationName").value_or("");
    auto desktop = requirement->textValue("operationName").value_or("");
    const bool refused = requirement->isRefused();
    // A requirement without any operation gets no row unless it is refused; a refused one is
    // listed as Failed.
    if (onDevice.empty() && desktop.empty() && !refused)
        return nullptr;
    auto row = std::make_shared<PLRAttachment>();
    row->requirement = requirement;
    // The on-device operation wins when both are named.
    row->attachmentType = onDevice.empty() ? PLRAttachmentType::Desktop : PLRAttachmentType::OnDevice;
    // The participant must see that these files cannot be gathered.
    row->gatherState = refused ? PLRGatherState::Failed : PLRGatherState::NotGathered;
    row->displayName = requirement->name().value_or("");
    return row;
}

std::string PLRAttachmentCollector::pathComponentFromName(std::string_view name) {
    std::string out;
    // Separators become underscores first and leading dots go afterwards: "../a/b" turns into
    // ".._a_b" and then "_a_b". A name made of dots alone ends as "_".
    for (char c : name)
        out += (c == '/' || c == '\0') ? '_' : c;
    size_t dots = out.find_first_not_of('.');
    out.erase(0, dots == std::string::npos ? out.size() : dots);
    if (out.size() > 100) {
        // The limit counts bytes. If the byte at the cut is a UTF-8 continuation byte, the cut
        // moves back to the start of that character: a three-byte character in bytes 99 to 101
        // moves it from 100 to 99.
        size_t cut = 100;
        while (cut > 0 && (static_cast<uint8_t>(out[cut]) & 0xC0) == 0x80)
            --cut; // never inside a character
        out.resize(cut);
    }
    return out.empty() ? "_" : out;
}

bool PLRAttachmentCollector::insideSubmissionFolder(const URL &url) const {
    if (!submissionDir_)
        return false;
    std::string folder = lexicallyNormal(pathOf(*submissionDir_));
    std::string target = lexicallyNormal(pathOf(url));
    // The slash test keeps a sibling with the same beginning out: for the folder "/s/1", "/s/1/a"
    // is inside, while "/s/12" and "/s/1" itself are not.
    return target.size() > folder.size() && target.compare(0, folder.size(), folder) == 0 &&
           target[folder.size()] == '/';
}

URL PLRAttachmentCollector::reserveNumberedName(const URL &base) {
    // The lock covers both the search and the insert, so two queues cannot pick the same number. A
    // name is taken if it is on disk or reserved by work that has not written it yet.
    std::lock_guard lock(reservedMutex_);
    URL name = firstFreeNumberedName(base, [this](const std::string &path) {
        return reserved_.count(path) > 0 || platform::files::attributesOfLink(path).ok();
    });
    reserved_.insert(pathOf(name));
    return name;
}

void PLRAttachmentCollector::releaseName(const URL &url) {
    // To be called once the file is in place or its writing failed; from then on only the disk
    // keeps the name taken.
    std::lock_guard lock(reservedMutex_);
    reserved_.erase(pathOf(url));
}

void PLRAttachmentCollector::reloadParent() {
    if (auto d = delegate())
        d->reloadParent();
}

Value PLRAttachmentCollector::bundleIDsFromAreas(const Value &areas) {
    // The keyword is the part between the first and second colon: "a:b:c" gives "b", and text
    // without a colon is passed over. The first keyword with known identifiers ends the search, so
    // lists are not merged; no match gives an empty array.
    if (const Value::Array *values = areas.asArray())
        for (const Value &value : *values) {
            std::string text = value.textOr();
            size_t colon = text.find(':');
            if (colon == std::string::npos)
                continue;
            std::string keyword = text.substr(colon + 1);
            if (size_t next = keyword.find(':'); next != std::string::npos)
                keyword.resize(next);
            if (const auto *ids = PLRIssueAreaBundleIDs(keyword)) {
                Value::Array out;
                for (const auto &id : *ids)
                    out.emplace_back(id);
                return Value(std::move(out));
            }
        }
    return Value(Value::Array{});
}

Value PLRAttachmentCollector::parametersFromAnswers(const Value &answers) {
    // Without an area answer the key is left out altogether, whereas an unknown area sends it with
    // an empty array.
    if (!answers.contains(":area"))
        return Value::dictionary();
    return Value::dictionary(
        {{SDQExtensionAttachmentsParamBundleIDKey, bundleIDsFromAreas(answers[":area"])}});
}

void PLRAttachmentCollector::gatherFilesForAttachment(const PLRAttachmentRef &attachment,
                                                      const Value &answers,
                                                      std::function<void()> completion) {
    // A refused requirement does not reach an extension. Its completion still arrives through the
    // main queue, as on the normal path.
    if (attachment->requirement && attachment->requirement->isRefused()) {
        attachment->gatherState = PLRGatherState::Failed;
        if (completion)
            Queue::main()->async(completion);
        return;
    }
    attachment->gatherState = PLRGatherState::Gathering;
    // The fresh number makes any earlier gather of this row stale; applyGather() compares the two.
    uint64_t gather = attachment->gather_ = nextGather_++;
    RequirementFacts facts;
    if (attachment->requirement) {
        facts.operation = attachment->requirement->textValue("velomarOperationName").value_or("");
        facts.name = attachment->requirement->name().value_or("");
        facts.pattern = attachment->requirement->regularExpression();
    }
    auto self = shared_from_this();
    auto gate = gate_;
    // Each path through the background work ends here, so the row leaves its Gathering state and
    // the completion runs on the main queue.
    auto finish = [self, attachment, gather, completion](GatherOutcome outcome) {
        Queue::main()->async([self, attachment, gather, completion, outcome = std::move(outcome)] {
            self->applyGather(attachment, gather, outcome, completion);
        });
    };
    std::optional<URL> submission = submissionDir_;
    Value parameters = parametersFromAnswers(answers);
    Queue::global()->async([self, gate, facts, submission, parameters, finish] {
        auto extension = SDQExtensionManager::sharedInstance().extensionForIdentifier(facts.operation);
        if (!extension || !submission) {
            systemLogLine("No extension for operation: " + facts.operation);
            finish({});
            return;
        }
        extension->loadExtendedInfo();
        extension->getAttachmentsWithParameters(
            parameters,
            [self, gate, facts, submission, finish](const std::vector<SDQAttachmentItemRef> &items) {
                if (cancelled(*gate)) {
                    finish({}); // the editor closed: nothing is copied any more
                    return;
                }
                std::vector<URL> sources;
                for (const auto &item : items) {
                    std::string name = item->path.lastPathComponent();
                    if (name.empty() || name == "." || name == "..")
                        continue; // such an item names no file of its own
                    sources.push_back(item->path);
                }
                GatherOutcome outcome;
                // A single item is copied straight into the submission folder. Several go into a
                // dated subfolder named after the requirement, so that the row can still point to
                // one URL.
                if (sources.size() == 1) {
                    URL target = submission->appendingPathComponent(sources[0].lastPathComponent());
                    if (self->insideSubmissionFolder(target))
                        outcome.fileURL = copyPath(sources[0], *submission);
                } else if (sources.size() > 1) {
                    URL folder = submission->appendingPathComponent(
                        pathComponentFromName(facts.name) + "-" + uniqueDateString(), true);
                    // One successful copy is enough for the row to count as gathered. The copy
                    // stands before the "or" below, so later sources are still copied after a
                    // first success.
                    bool copied = false;
                    for (const auto &source : sources)
                        if (matches(facts, source.lastPathComponent()) &&
                            self->insideSubmissionFolder(folder))
                            copied = copyPath(source, folder).has_value() || copied;
                    if (copied) {
                        if (auto marked = platform::files::setExcludedFromBackup(pathOf(folder), true);
                            !marked.ok())
                            systemLogLine("Error excluding " + folder.lastPathComponent() + " from backup " +
                                          marked.error().localizedDescription());
                        outcome.fileURL = folder;
                    } else {
                        removeFile(folder); // no copy made: no empty folder left behind
                    }
                }
                // Asked again because cancellation may have come while the files were being
                // copied.
                if (outcome.fileURL && discardIfCancelled(*gate, submission, {*outcome.fileURL}))
                    outcome.fileURL.reset();
                if (outcome.fileURL)
                    PLRLog::logDebug(
                        PLR_CALLER(
                            "-[PLRAttachmentCollector gatherFilesForAttachment:answers:withCompletion:]"),
                        "To attach: %@", outcome.fileURL->absoluteString());
                finish(std::move(outcome));
            });
    });
}

void PLRAttachmentCollector::applyGather(const PLRAttachmentRef &attachment, uint64_t gather,
                                         GatherOutcome outcome, const std::function<void()> &completion) {
    // The result counts only if the row still carries this number and is still listed; a newer
    // gather, a removal or a cancellation makes it stale.
    bool current = attachment->gather_ == gather &&
                   std::find(attachments_.begin(), attachments_.end(), attachment) != attachments_.end();
    if (!current) {
        if (outcome.fileURL)
            removeFile(*outcome.fileURL); // the row moved on: its late copies go
        // The completion runs for a stale result too, so a caller waiting for it is not left
        // hanging.
        if (completion)
            completion();
        return;
    }
    if (outcome.fileURL) {
        attachment->fileURL = outcome.fileURL;
        attachment->gatherState = PLRGatherState::Gathered;
        attachment->displayName = outcome.fileURL->lastPathComponent();
    } else {
        attachment->gatherState = PLRGatherState::Failed;
    }
    if (completion)
        completion();
}

void PLRAttachmentCollector::addImage(const std::optional<Data> &png) {
    if (!png || png->empty()) {
        PLRLog::logInfo(PLR_CALLER("-[PLRAttachmentCollector addImage:]"), "Image is empty!");
        return;
    }
    if (!submissionDir_)
        return;
    // Reserved before the write is queued, so two screenshots taken in quick succession get
    // different names although neither is on disk yet.
    URL target = reserveNumberedName(submissionDir_->appendingPathComponent("Screenshot.png"));
    PLRLog::logDebug(PLR_CALLER("-[PLRAttachmentCollector addImage:]"), "Image URL: %@",
                     target.absoluteString());
    auto row = std::make_shared<PLRAttachment>();
    row->attachmentType = PLRAttachmentType::Image;
    row->gatherState = PLRGatherState::Gathering;
    row->displayName = "Gathering screenshot…";
    // The row is shown at once as a placeholder; the background block fills in the same object
    // later.
    attachments_.push_back(row);
    reloadParent();
    auto self = shared_from_this();
    auto gate = gate_;
    std::optional<URL> submission = submissionDir_;
    Queue::global()->async([self, gate, submission, row, target, png] {
        bool written = !cancelled(*gate) && platform::files::writeAtomically(pathOf(target), *png).ok();
        // Released after the write, whether it succeeded or not: a written file now holds the name
        // itself, and a failed one frees it.
        self->releaseName(target);
        // After cancellation the row is no longer updated.
        if (discardIfCancelled(*gate, submission, {target}))
            return;
        Queue::main()->async([self, row, target, written] {
            if (written) {
                row->fileURL = target;
                row->gatherState = PLRGatherState::Gathered;
            } else {
                row->gatherState = PLRGatherState::Failed;
            }
            self->sortAttachments();
            self->reloadParent();
        });
    });
}

void PLRAttachmentCollector::addVideo(const URL &movie) {
    if (!submissionDir_)
        return;
    auto row = std::make_shared<PLRAttachment>();
    row->attachmentType = PLRAttachmentType::Video;
    row->gatherState = PLRGatherState::Gathering;
    row->displayName = "Gathering video…";
    attachments_.push_back(row);
    reloadParent();
    auto self = shared_from_this();
    auto gate = gate_;
    URL submission = *submissionDir_;
    Queue::global()->async([self, gate, row, movie, submission] {
        std::optional<URL> placed;
        if (cancelled(*gate))
            return;
        // The movie is copied under its own name first and renamed afterwards, so the numbered
        // name is reserved just for the short move and not for the whole copy.
        if (auto copy = copyPath(movie, submission)) {
            URL target = self->reserveNumberedName(submission.appendingPathComponent("Video.mov"));
            bool moved = platform::files::moveItem(pathOf(*copy), pathOf(target)).ok();
            self->releaseName(target);
            if (moved) {
                placed = target;
                PLRLog::logDebug(PLR_CALLER("-[PLRAttachmentCollector addVideo:]"), "Video URL: %@",
                                 target.absoluteString());
            } else {
                removeFile(*copy); // no partial files: a copy that could not take its name goes
            }
            // The gate is asked even if the move failed, since the copying itself may have brought
            // a discarded folder back.
            if (discardIfCancelled(*gate, submission, {placed.value_or(*copy)}))
                return;
        }
        Queue::main()->async([self, row, placed] {
            self->sortAttachments();
            row->fileURL = placed;
            row->gatherState = placed ? PLRGatherState::Gathered : PLRGatherState::Failed;
            self->reloadParent();
        });
    });
}

void PLRAttachmentCollector::updateRequirements(
    const std::set<std::shared_ptr<PLRFileRequirement>> &requirements) {
    // Collects the requirements that already have a row, so that the second loop adds rows for new
    // ones only.
    std::set<std::shared_ptr<PLRFileRequirement>> held;
    std::vector<PLRAttachmentRef> kept;
    for (const auto &row : attachments_) {
        if (!row->requirement) {
            kept.push_back(row);
            continue;
        }
        held.insert(row->requirement);
        bool applies = requirements.count(row->requirement) > 0;
        bool requirementRow = row->attachmentType == PLRAttachmentType::OnDevice ||
                              row->attachmentType == PLRAttachmentType::Desktop;
        // A row that holds a file stays even when its requirement no longer applies, so a changed
        // answer does not lose gathered files.
        if (applies || row->fileURL || !requirementRow) {
            kept.push_back(row);
            continue;
        }
        row->gather_ = 0; // its gather, if any, has ended
    }
    attachments_ = std::move(kept);
    for (const auto &requirement : requirements)
        if (!held.count(requirement))
            if (auto row = attachmentFromRequirement(requirement))
                attachments_.push_back(std::move(row));
    // The set is ordered by pointer, so new rows arrive in arbitrary order until they are sorted.
    sortAttachments();
}

void PLRAttachmentCollector::removeAttachment(const PLRAttachmentRef &attachment) {
    auto it = std::find(attachments_.begin(), attachments_.end(), attachment);
    if (it == attachments_.end())
        return;
    if (attachment->fileURL)
        removeFile(*attachment->fileURL);
    attachment->fileURL.reset();
    // A gather still running becomes stale, and applyGather() removes its files when it ends.
    attachment->gather_ = 0;
    // A requirement row stays and returns to its starting name and state, so it can be gathered
    // again; a row without a requirement leaves the list.
    if (attachment->requirement) {
        attachment->displayName = attachment->requirement->name().value_or("");
        attachment->gatherState =
            attachment->requirement->isRefused() ? PLRGatherState::Failed : PLRGatherState::NotGathered;
    } else {
        attachments_.erase(it);
    }
}

void PLRAttachmentCollector::sortAttachments() {
    std::vector<PLRAttachmentRef> requirements, media, others;
    for (const auto &row : attachments_) {
        switch (row->attachmentType) {
        case PLRAttachmentType::OnDevice:
        case PLRAttachmentType::Desktop:
            requirements.push_back(row);
            break;
        case PLRAttachmentType::Image:
        case PLRAttachmentType::Video:
            media.push_back(row);
            break;
        default:
            others.push_back(row);
        }
    }
    // Names are compared with numbers as numbers, so "log 2" comes before "log 10", and rows with
    // equal names keep their order. The media and other rows are not sorted, just grouped.
    std::stable_sort(requirements.begin(), requirements.end(),
                     [](const PLRAttachmentRef &a, const PLRAttachmentRef &b) {
                         std::string left = a->requirement ? a->requirement->name().value_or("") : "";
                         std::string right = b->requirement ? b->requirement->name().value_or("") : "";
                         return platform::compareText(left, right, platform::kCompareNumeric) < 0;
                     });
    attachments_ = std::move(requirements);
    attachments_.insert(attachments_.end(), media.begin(), media.end());
    attachments_.insert(attachments_.end(), others.begin(), others.end());
}

std::vector<URL> PLRAttachmentCollector::allFileURLs() const {
    std::vector<URL> out;
    for (const auto &row : attachments_) {
        if (!row->fileURL)
            continue;
        std::string path = pathOf(*row->fileURL);
        // A row from a gather of several items points to a folder. Its contents are listed one
        // level deep, and a folder that cannot be read adds nothing.
        if (platform::files::isFolder(path)) {
            if (auto names = platform::files::listFolder(path); names.ok())
                for (const auto &name : *names)
                    out.push_back(URL::fileURL(path + "/" + name));
        } else {
            out.push_back(*row->fileURL);
        }
    }
    return out;
}

bool PLRAttachmentCollector::hasUnmetRequirementAttachments() const {
    // Only the missing file counts, so failed, refused and desktop rows are unmet as well.
    return std::any_of(attachments_.begin(), attachments_.end(),
                       [](const PLRAttachmentRef &row) { return row->requirement && !row->fileURL; });
}

platform::Result<URL>
PLRAttachmentCollector::archivesubmissionDirectoryWithFilerToken(const std::optional<Value> &token) {
    if (!submissionDir_)
        return platform::Error::posix(ENOENT, "no submission folder");
    // The destination is the parent folder, so the result lands beside the submission folder and
    // not inside it.
    return copyPath(*submissionDir_, plumoraDir_, true, token);
}

void PLRAttachmentCollector::deleteSubmissionDirectory() {
    {
        // The flag is set before the folder is removed. In the other order, a copy ending in
        // between could bring the folder back without noticing that it had been discarded.
        std::lock_guard lock(gate_->mutex);
        gate_->folderGone = true; // work still copying removes what it makes
    }
    if (submissionDir_)
        removeFile(*submissionDir_);
    // From here on addImage() and addVideo() return at once, and archiving reports ENOENT.
    submissionDir_.reset();
}

namespace {

// Entries can outlive their collector: the callback holds the shared gate, not the collector
// itself.
struct CancelledFolder {
    URL folder;
    std::function<void()> markGone; // tells the collector's late work that the folder went
};

std::mutex cancelledMutex;
std::vector<CancelledFolder> &cancelledFolders() {
    // Allocated and not freed, so the list stays usable while the process exits.
    static auto &folders = *new std::vector<CancelledFolder>;
    return folders;
}

} // namespace

bool PLRAttachmentCollector::cancelled(Gate &gate) {
    // The answer may be outdated as soon as the lock is released, so it merely saves needless
    // work. discardIfCancelled() makes the decision after the files exist.
    std::lock_guard lock(gate.mutex);
    return gate.cancelled || gate.folderGone;
}

bool PLRAttachmentCollector::discardIfCancelled(Gate &gate, const std::optional<URL> &submission,
                                                const std::vector<URL> &made) {
    // The lock is held during the removal, so the gate cannot change between the test and the
    // deletion. A true result means the caller must drop what it made.
    std::lock_guard lock(gate.mutex);
    if (!gate.cancelled && !gate.folderGone)
        return false;
    for (const auto &url : made)
        removeFile(url);
    if (gate.folderGone && submission)
        removeFile(*submission); // a copy may have made the discarded folder again
    return true;
}

void PLRAttachmentCollector::cancelGathering() {
    {
        std::lock_guard lock(gate_->mutex);
        // A second call does nothing, so the folder is not listed twice.
        if (gate_->cancelled)
            return;
        gate_->cancelled = true;
    }
    for (const auto &row : attachments_) {
        // Results already on their way to the main queue become stale and their files are removed
        // there.
        row->gather_ = 0;
        if (row->gatherState == PLRGatherState::Gathering && row->requirement)
            row->gatherState = PLRGatherState::NotGathered;
    }
    if (!submissionDir_)
        return;
    // The folder is only listed here, not deleted; discardCancelledSubmissionFolders() removes it
    // later unless the caller asks to keep it.
    std::lock_guard lock(cancelledMutex);
    cancelledFolders().push_back({*submissionDir_, [gate = gate_] {
                                      std::lock_guard held(gate->mutex);
                                      gate->folderGone = true;
                                  }});
}

bool PLRAttachmentCollector::isGatheringCancelled() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->cancelled;
}

std::vector<URL>
PLRAttachmentCollector::discardCancelledSubmissionFolders(const std::optional<std::string> &keepPath) {
    std::vector<CancelledFolder> taken;
    {
        std::lock_guard lock(cancelledMutex);
        // Taking the whole list at once keeps two callers from handling the same folder, and lets
        // markGone lock the gate without cancelledMutex being held.
        taken.swap(cancelledFolders());
    }
    std::vector<URL> removed;
    for (const auto &entry : taken) {
        // Both paths are normalized, so a trailing slash makes no difference. The kept folder has
        // already left the list, so later calls do not remove it either.
        if (keepPath && lexicallyNormal(pathOf(entry.folder)) == lexicallyNormal(*keepPath))
            continue;
        // Marked before the removal for the same reason as in deleteSubmissionDirectory().
        entry.markGone();
        removeFile(entry.folder);
        removed.push_back(entry.folder);
    }
    return removed;
}
