// Syslog: the whole system log as one text file in the temporary folder.
#pragma once

#include <Sondex/provider.h>

#include <foundation/result.h>

#include <memory>
#include <string>

class SDQSyslogExtension : public SDQExtensionProvider {
public:
    static std::shared_ptr<SDQSyslogExtension> make();

    bool isLoggingEnabled() override { return true; }
    // One item, the written file; none when it could not be written (logged).
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;

    // The current local time as "yyyy-MM-dd-HHmmssSS".
    static std::string uniqueDateString();
    // Writes the system log's lines to the device path (through a temporary file renamed into place).
    static platform::Status writeSystemLog(const std::string &path);
};
