/*
 * Keeps the state of a sync session in a file so that an interrupted session can go on later.
 * contextWithURL restores a saved context or starts an empty one for the same path; the caller
 * then changes the pending list, progress and directory in memory. Those changes reach the disk
 * when save() is called, through encoded(), and decode() is its counterpart on the way back.
 * reset() clears the memory and removes the file.
 */
#include <concordeld/resume_context.h>

#include <concordeld/records.h>

#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/keyed_archive.h>
#include <foundation/path.h>

#include <cmath>

using platform::Value;

Value CNDProgress::encoded() const {
    return platform::archive::codedObject(
        kClassName, {{"activityProgress", static_cast<double>(activityProgress)},
                     {"totalActivityCount", Value::unsignedInteger(totalActivityCount)},
                     {"completedActivityCount", Value::unsignedInteger(completedActivityCount)}});
}

std::optional<CNDProgress> CNDProgress::decode(const Value &coded) {
    const std::string *name = platform::archive::className(coded);
    // Missing fields fall back to 0 below, so without this test an object of another class would
    // decode as an empty progress.
    if (!name || *name != kClassName)
        return std::nullopt;
    CNDProgress progress;
    progress.activityProgress = static_cast<float>(coded["activityProgress"].asDouble().value_or(0));
    // A stored NaN would otherwise carry through the sum in the scheduler's totalProgress().
    if (std::isnan(progress.activityProgress))
        progress.activityProgress = 0;
    progress.totalActivityCount = concordeld::unsignedField(coded, "totalActivityCount").value_or(0);
    progress.completedActivityCount = concordeld::unsignedField(coded, "completedActivityCount").value_or(0);
    return progress;
}

std::string CNDProgress::description() const {
    return platform::format("<CNDProgress; activityProgress=%f; completed=%llu of %llu>", activityProgress,
                            static_cast<unsigned long long>(completedActivityCount),
                            static_cast<unsigned long long>(totalActivityCount));
}

std::string CNDResumeContext::defaultURL(const std::string &storageFolder) {
    return storageFolder + "/" + kFileName;
}

CNDResumeContext::CNDResumeContext(std::string url) : url_(std::move(url)) {
    const auto slash = url_.rfind('/');
    // A path such as "/state" has its slash at 0 and a bare name has none, so neither gives a
    // folder to create; "/a/b/state" creates "/a/b".
    if (slash != std::string::npos && slash > 0)
        (void)platform::files::createFolder(url_.substr(0, slash));
}

CNDResumeContext CNDResumeContext::contextWithURL(const std::string &url) {
    if (auto coded = concordeld::readRecord(url, kClassName, allowedClasses()))
        if (auto context = decode(*coded))
            return std::move(*context);
    return CNDResumeContext(url);
}

// Lists the classes that may appear inside the record; contextWithURL passes the root class
// separately. A type newly nested by encoded() has to be added here as well.
const std::set<std::string> &CNDResumeContext::allowedClasses() {
    static const std::set<std::string> classes = {"array", "url", "uuid", CNDProgress::kClassName,
                                                  CNYActivityInfo::kClassName};
    return classes;
}

// The path stays, so the same object can be filled and saved again.
void CNDResumeContext::reset() {
    (void)platform::files::removeItem(url_);
    pending_.clear();
    directory_.reset();
    progress_.reset();
    transactionID_.reset();
}

platform::Status CNDResumeContext::save() const { return concordeld::writeRecord(url_, encoded()); }

// Drops the oldest entry, which is the activity that has just ended as long as the scheduler runs
// them in list order. An empty list is left alone.
void CNDResumeContext::dequeueActivityInfo() {
    if (!pending_.empty())
        pending_.erase(pending_.begin());
}

void CNDResumeContext::enqueueActivityInfos(const std::vector<CNYActivityInfo> &infos) {
    pending_.insert(pending_.end(), infos.begin(), infos.end());
}

std::string CNDResumeContext::description() const {
    std::string labels = "(";
    for (const auto &info : pending_)
        labels += (labels.size() > 1 ? ", " : "") + info.label;
    labels += ")";
    return platform::format("<CNDResumeContext %p; URL=%@; activityInfoDirectory=%@; progress=%@; "
                            "pendingActivityInfos=%@>",
                            static_cast<const void *>(this), url_, directory_.value_or("(null)"),
                            progress_ ? progress_->description() : std::string("(null)"), labels);
}

Value CNDResumeContext::encoded() const {
    Value::Array pending;
    for (const auto &info : pending_)
        pending.push_back(info.encoded());
    Value::Dictionary fields{{"URL", platform::archive::urlObject(url_)},
                             {"pendingActivityInfos", Value(pending)}};
    // Optional fields are left out when unset, and decode() then leaves them empty.
    if (directory_)
        fields["activityInfoDirectory"] = platform::archive::urlObject(*directory_);
    if (progress_)
        fields["progress"] = progress_->encoded();
    if (transactionID_)
        fields["transactionID"] = platform::archive::uuidObject(*transactionID_);
    return platform::archive::codedObject(kClassName, std::move(fields));
}

std::optional<CNDResumeContext> CNDResumeContext::decode(const Value &coded) {
    const std::string *name = platform::archive::className(coded);
    auto url = concordeld::urlField(coded, "URL");
    // The path is required because later saves go to the URL held in the record.
    if (!name || *name != kClassName || !url)
        return std::nullopt;
    CNDResumeContext context;
    context.url_ = *url;
    // Entries that do not decode are dropped and the rest keep their order, so one bad entry does
    // not cost the whole session.
    if (const auto *pending = coded["pendingActivityInfos"].asArray())
        for (const auto &item : *pending)
            if (auto info = CNYActivityInfo::decode(item))
                context.pending_.push_back(*info);
    context.directory_ = concordeld::urlField(coded, "activityInfoDirectory");
    if (const Value *progress = coded.find("progress"))
        context.progress_ = CNDProgress::decode(*progress);
    if (const Value *id = coded.find("transactionID"))
        context.transactionID_ = platform::archive::uuidFromObject(*id);
    return context;
}
