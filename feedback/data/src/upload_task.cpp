// PLRUploadTask accessors.
#include <PlumoraData/form_response.h>
#include <PlumoraData/upload_task.h>

#include <PlumoraData/archive.h>
#include <PlumoraData/log.h>

#include <foundation/files.h>

// Gives typed access to an upload task's stored state, file address and form response, and cleans
// up the disk once the task is gone. The state accessors use primitive values and announce the
// access or change themselves. didSave() does nothing for an ordinary save; after a deletion it
// removes the archive's files, so deleting the task and saving is what frees them.
int64_t PLRUploadTask::taskState() const {
    willAccessValueForKey("taskState");
    auto v = primitiveValue("taskState");
    didAccessValueForKey("taskState");
    return v ? v->asInt64().value_or(0) : 0;
}

void PLRUploadTask::setTaskState(int64_t state) {
    willChangeValueForKey("taskState");
    setPrimitiveValue("taskState", platform::Value(state));
    didChangeValueForKey("taskState");
}

std::optional<platform::URL> PLRUploadTask::fileURL() const {
    auto text = textValue("fileURL");
    return text ? platform::URL::fromString(*text) : std::nullopt;
}

void PLRUploadTask::setFileURL(const std::optional<platform::URL> &url) {
    setValue("fileURL",
             url ? std::optional<platform::Value>(platform::Value(url->absoluteString())) : std::nullopt);
}

std::shared_ptr<PLRFormResponse> PLRUploadTask::formResponse() const {
    return std::dynamic_pointer_cast<PLRFormResponse>(object("formResponse"));
}

void PLRUploadTask::didSave() {
    if (!isDeleted())
        return;
    auto url = fileURL();
    auto archive = url ? url->filePath() : std::nullopt;
    if (!archive || archive->empty())
        return;
    std::string folder = PLRArchive::folderOfArchive(*archive);
    // The folder comes last, after the files. Missing paths are skipped, and a failed removal is
    // logged without stopping the others.
    for (const std::string &path : {*archive, PLRArchive::partialPath(*archive), folder}) {
        if (!platform::files::attributesOfLink(path).ok())
            continue;
        if (auto removed = platform::files::removeItem(path); !removed.ok())
            PLRLog::logError(PLR_CALLER("-[PLRUploadTask didSave]"), "Error removing file: %@, %@", path,
                             removed.error().localizedDescription());
    }
}
