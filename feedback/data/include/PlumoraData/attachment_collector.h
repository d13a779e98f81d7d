// PLRAttachmentCollector: the attachment rows of one form response's editor — one per file
// requirement that applies, the screenshots and videos, and the row that adds them — and the dated
// submission folder the gathered files are copied into and packed from.
//
// Invariants:
// - Rows and the row list are read and changed on the main queue only; gathering, copying and
//   writing happen on other queues and hand their outcome to the main queue.
// - Every file the collector makes lies inside its submission folder: item names become one path
//   component, "." and ".." are refused, and a target that would fall outside is not copied.
// - A gather belongs to its row's current gather number. Removing the row or dropping its
//   requirement ends the gather; copies that arrive for an ended gather are deleted and change no row.
// - Once cancelGathering() ran, nothing more is copied or written into the submission folder: a late
//   result is dropped before its copy, and a copy already under way is removed when it ends (with
//   the folder, when that was discarded meanwhile).
// - An extension's items are only read: copies are made, nothing of the extension's is moved or
//   removed.
// - File URLs carry device paths.
#pragma once

#include <foundation/result.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class PLRFileRequirement;

enum class PLRAttachmentType : int64_t {
    OnDevice = 1, // gathered by a diagnostic extension
    Desktop = 2,  // gathered on a desktop computer
    Image = 3,
    Video = 4,
    Add = 5,
};

enum class PLRGatherState : int64_t { NotGathered = 0, Gathering = 1, Gathered = 2, Failed = 3, Button = 4 };

class PLRAttachment {
public:
    std::shared_ptr<PLRFileRequirement> requirement;
    std::optional<platform::URL> fileURL;
    std::string displayName;
    PLRAttachmentType attachmentType = PLRAttachmentType::Add;
    PLRGatherState gatherState = PLRGatherState::NotGathered;

private:
    friend class PLRAttachmentCollector;
    uint64_t gather_ = 0; // the current gather; a result of another is stale
};
using PLRAttachmentRef = std::shared_ptr<PLRAttachment>;

class PLRAttachmentCollectorDelegate {
public:
    virtual ~PLRAttachmentCollectorDelegate() = default;
    virtual void reloadParent() = 0;
};

class PLRAttachmentCollector : public std::enable_shared_from_this<PLRAttachmentCollector> {
public:
    // Loads the extensions and creates the submission folder; no rows.
    static std::shared_ptr<PLRAttachmentCollector> init();
    // One row per requirement that gets one, in the given order, then the add row.
    static std::shared_ptr<PLRAttachmentCollector>
    initWithRequirements(const std::vector<std::shared_ptr<PLRFileRequirement>> &requirements);

    static PLRAttachmentRef attachmentFromRequirement(const std::shared_ptr<PLRFileRequirement> &requirement);

    // `answers`: role text -> array of answer values.
    void gatherFilesForAttachment(const PLRAttachmentRef &attachment, const platform::Value &answers,
                                  std::function<void()> completion);
    // The screenshot's PNG bytes (none: logged, nothing added).
    void addImage(const std::optional<platform::Data> &png);
    void addVideo(const platform::URL &movie);
    void updateRequirements(const std::set<std::shared_ptr<PLRFileRequirement>> &requirements);
    void removeAttachment(const PLRAttachmentRef &attachment);
    void sortAttachments();
    std::vector<platform::URL> allFileURLs() const;
    bool hasUnmetRequirementAttachments() const;
    // The submission archive (token dictionary or none); a failed archive is removed and its error
    // given.
    platform::Result<platform::URL>
    archivesubmissionDirectoryWithFilerToken(const std::optional<platform::Value> &token);
    void deleteSubmissionDirectory();
    // Ends every running gather, screenshot and video of this collector (its editor closed without
    // submitting): their rows go back to not gathered and their later results are discarded.
    void cancelGathering();
    bool isGatheringCancelled() const;
    // Removes the submission folder of every collector whose gathering was cancelled, except the
    // folder at `keepPath` (a resumable submission's); each cancelled folder is handled once.
    // Returns the folders removed.
    static std::vector<platform::URL>
    discardCancelledSubmissionFolders(const std::optional<std::string> &keepPath);

    static platform::Value parametersFromAnswers(const platform::Value &answers);
    static platform::Value bundleIDsFromAreas(const platform::Value &areas);

    const std::vector<PLRAttachmentRef> &attachments() const { return attachments_; }
    void setAttachments(std::vector<PLRAttachmentRef> attachments) { attachments_ = std::move(attachments); }
    std::shared_ptr<PLRAttachmentCollectorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<PLRAttachmentCollectorDelegate> &delegate) {
        delegate_ = delegate;
    }
    const platform::URL &plumoraDir() const { return plumoraDir_; }
    const std::optional<platform::URL> &submissionDir() const { return submissionDir_; }

    // ---- Class operations: copies, the archive, names ----
    // A file or folder copied into `destinationDir`; none when it could not be (logged).
    static std::optional<platform::URL> copyPath(const platform::URL &source,
                                                 const platform::URL &destinationDir);
    // With `zipped`, the submission archive of the folder `source`, named by it with "tar.gz"
    // appended, in `destinationDir`, with the token as "__fileclerk.json" last; a failed archive is
    // removed and its error given. Without, the plain copy (an error when it fails).
    static platform::Result<platform::URL> copyPath(const platform::URL &source,
                                                    const platform::URL &destinationDir, bool zipped,
                                                    const std::optional<platform::Value> &filerToken);
    // Now as "yyyy-MM-dd-HHmmssSS" in the current locale and time zone.
    static std::string uniqueDateString();
    // The URL itself when nothing is there and `alwaysIndex` is off; else the first free
    // "<path without extension>_NN.<extension>", from 01.
    static platform::URL getUniqueDestinationURLforURL(const platform::URL &url, bool alwaysIndex);
    // Removes the item when it is there; a failure is logged.
    static void removeFile(const platform::URL &url);
    // The name of one path component made of any text (a requirement's name).
    static std::string pathComponentFromName(std::string_view name);

private:
    // The first "<path without extension>_NN.<extension>", from 01, that `taken` does not claim.
    static platform::URL firstFreeNumberedName(const platform::URL &url,
                                               const std::function<bool(const std::string &path)> &taken);
    PLRAttachmentCollector();
    void createSubmissionFolder();
    bool insideSubmissionFolder(const platform::URL &url) const;
    void reloadParent();
    // A numbered name nothing holds and no screenshot or video being written has taken; released
    // once that file is in place (two quick screenshots must not share a name).
    platform::URL reserveNumberedName(const platform::URL &base);
    void releaseName(const platform::URL &url);
    struct GatherOutcome;
    // Shared with the background work of this collector, which outlives a closed editor.
    struct Gate {
        std::mutex mutex;
        bool cancelled = false;
        bool folderGone = false;
    };
    // After background work made `made`: when gathering was cancelled meanwhile, removes it (and the
    // submission folder, when that was discarded) and answers true.
    static bool discardIfCancelled(Gate &gate, const std::optional<platform::URL> &submission,
                                   const std::vector<platform::URL> &made);
    static bool cancelled(Gate &gate);
    void applyGather(const PLRAttachmentRef &attachment, uint64_t gather, GatherOutcome outcome,
                     const std::function<void()> &completion);

    std::vector<PLRAttachmentRef> attachments_;
    std::weak_ptr<PLRAttachmentCollectorDelegate> delegate_;
    platform::URL plumoraDir_;
    std::optional<platform::URL> submissionDir_;
    uint64_t nextGather_ = 1;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::mutex reservedMutex_;
    std::set<std::string> reserved_;
};
