// Stallmon: the hang reports of the hang tracer, and the hang-tracing switch ("StallmonEnabled" in
// the current user's any-application preferences, marked by a file in the caches folder).
#pragma once

#include <Sondex/provider.h>

#include <memory>
#include <string>

class SDQStallmonExtension : public SDQExtensionProvider {
public:
    static std::shared_ptr<SDQStallmonExtension> make();

    bool isLoggingEnabled() override;
    bool canEnableLogging() override;
    void enableLogging() override;
    void disableLogging() override;
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;

    const std::string &key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }
    const std::string &path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

private:
    std::string key_;
    std::string path_;
};
