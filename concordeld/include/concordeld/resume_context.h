// CNDProgress: the counts of a sync session. CNDResumeContext: what a session has left to do, saved
// after every step so a restarted daemon resumes; the first pending description is the running or
// next activity. Both are keyed-archive classes of their own name.
#pragma once

#include <Concordel/activity_info.h>

#include <foundation/result.h>
#include <foundation/uuid.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct CNDProgress {
    float activityProgress = 0;
    uint64_t totalActivityCount = 0;
    uint64_t completedActivityCount = 0;

    static constexpr const char *kClassName = "CNDProgress";
    platform::Value encoded() const;
    static std::optional<CNDProgress> decode(const platform::Value &coded);
    std::string description() const;
    bool operator==(const CNDProgress &) const = default;
};

class CNDResumeContext {
public:
    static constexpr const char *kClassName = "CNDResumeContext";
    static constexpr const char *kFileName = "resumeContext.dat";

    // `storageFolder` + "/resumeContext.dat".
    static std::string defaultURL(const std::string &storageFolder);
    // The context saved at `url`; a missing, unreadable or malformed file gives a new empty one.
    static CNDResumeContext contextWithURL(const std::string &url);
    // An empty context for `url`; makes the folder it lives in (a failure is ignored).
    explicit CNDResumeContext(std::string url);

    // Removes the file and clears every field but the URL; does not save.
    void reset();
    platform::Status save() const;

    const std::string &URL() const { return url_; }
    bool hasPendingActivityInfos() const { return !pending_.empty(); }
    const std::vector<CNYActivityInfo> &pendingActivityInfos() const { return pending_; }
    void dequeueActivityInfo();
    void enqueueActivityInfos(const std::vector<CNYActivityInfo> &infos);
    const std::optional<CNDProgress> &progress() const { return progress_; }
    void setProgress(std::optional<CNDProgress> progress) { progress_ = std::move(progress); }
    const std::optional<std::string> &activityInfoDirectory() const { return directory_; }
    void setActivityInfoDirectory(std::optional<std::string> directory) { directory_ = std::move(directory); }
    const std::optional<platform::UUID> &transactionID() const { return transactionID_; }
    void setTransactionID(std::optional<platform::UUID> id) { transactionID_ = id; }
    std::string description() const;

    platform::Value encoded() const;
    // None for a value that is no such coded object.
    static std::optional<CNDResumeContext> decode(const platform::Value &coded);
    // The classes a resume context file may hold below its root.
    static const std::set<std::string> &allowedClasses();

private:
    CNDResumeContext() = default;
    std::string url_;
    std::vector<CNYActivityInfo> pending_;
    std::optional<std::string> directory_;
    std::optional<CNDProgress> progress_;
    std::optional<platform::UUID> transactionID_;
};
