// The identity rolls a pass starts once the class keys are rolled: the device certificate (at a
// random moment within 30 days), the messaging identity's keys, the account authentication
// certificates, and the pairing keys the host-connection service rolls.
#pragma once

#include <TrevadShared/context.h>

#include <xpc/activity.h>

namespace trevad {

inline constexpr uint32_t kCertificateDelayBound = 2592000;
inline constexpr const char *kDailyActivity = "com.corvane.trevad.daily";
inline constexpr const char *kRetryActivity = "com.corvane.trevad.retry";
inline constexpr const char *kAccountDomain = "com.corvane.dravin.corvaneidauthenticationinfo";
inline constexpr const char *kAccountAgentJob = "com.corvane.dravin.corvaneid.authentication";

void rollDeviceCertificate(TrevadContext &context);
void RunRecertNow(TrevadContext &context);
// Handler of the daily and retry activities; queues its work on the roll queue.
void scheduleDeviceIDChange(TrevadContext &context, const platform::xpc::ActivityRef &activity);
void roll_TellisCert(TrevadContext &context);
void rollAccountCertificates(TrevadContext &context);
void rollPairingKeys(TrevadContext &context);

} // namespace trevad
