// The record of one archive upload that the submission pipeline keeps.
#pragma once

#include <Stratyx/managed_object.h>

#include <foundation/url.h>

#include <optional>

class PLRFormResponse;

class PLRUploadTask : public Stratyx::ManagedObject {
public:
    static std::string entityName() { return "UploadTask"; }

    int64_t taskState() const;
    void setTaskState(int64_t state);
    std::optional<platform::URL> fileURL() const;
    void setFileURL(const std::optional<platform::URL> &url);
    std::shared_ptr<PLRFormResponse> formResponse() const;
};
