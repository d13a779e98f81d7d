// The template of Messages and Vispen: a service's extra-logging switch in the shared logging
// preference file, and, while it is on, one log collection by the log-collection framework, whose
// file is the single attachment.
//
// Invariants: a collection waits at most kSDQLogCollectionWait on the platform clock; the
// completion shares only a slot and a semaphore with the call, so one that comes after the wait
// has ended writes a slot that nobody reads.
#pragma once

#include <ExtensionsCommon/preference_switch.h>

#include <Sondex/provider.h>

#include <foundation/clock.h>

#include <cstdint>

inline constexpr const char *kSDQLoggingPreferenceDomain =
    "/var/mobile/Library/Preferences/com.corvane.logging";
inline const platform::Duration kSDQLogCollectionWait = platform::seconds(120);

struct SDQLogCollectionValues {
    const char *switchKey;
    const char *collectionName;
    int64_t collectionFlags;
    const char *title;
    const char *failureMessage;
    const char *timeoutMessage;
};

class SDQLogCollectionExtension : public SDQExtensionProvider {
public:
    explicit SDQLogCollectionExtension(const SDQLogCollectionValues &values);

    const SDQPreferenceSwitch &preferenceDomain() const { return domain_; }

    bool isLoggingEnabled() override;
    bool canEnableLogging() override { return true; }
    void enableLogging() override;
    void disableLogging() override;
    SDQAttachmentArray attachmentList() override { return {}; }
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;

private:
    SDQLogCollectionValues values_;
    SDQPreferenceSwitch domain_;
};
