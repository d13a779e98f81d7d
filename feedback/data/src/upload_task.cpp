// PLRUploadTask accessors.
#include <PlumoraData/form_response.h>
#include <PlumoraData/upload_task.h>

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
    setValue("fileURL", url ? std::optional<platform::Value>(platform::Value(url->absoluteString())) : std::nullopt);
}

std::shared_ptr<PLRFormResponse> PLRUploadTask::formResponse() const {
    return std::dynamic_pointer_cast<PLRFormResponse>(object("formResponse"));
}
