// The statuses of the presence checks (VKRPresenceStatus) and the component type names
// (VKRComponentType) that the profile, the server and the checks share. Names are exact and
// case-sensitive.
#pragma once

namespace Diagnostics {

inline constexpr int kVKRPresencePresent = 0;
inline constexpr int kVKRPresenceNotRun = -1;
inline constexpr int kVKRPresenceInvalidIdentifier = -2;
inline constexpr int kVKRPresenceNothingExamined = -3;
inline constexpr int kVKRPresenceUnknownType = -4;
inline constexpr int kVKRPresenceNoType = -5;

inline constexpr const char *kVKRComponentBattery = "Battery";
inline constexpr const char *kVKRComponentPrintel = "Printel";
inline constexpr const char *kVKRComponentGlimmet = "Glimmet";
inline constexpr const char *kVKRComponentALS = "ALS";
inline constexpr const char *kVKRComponentGyro = "Gyro";
inline constexpr const char *kVKRComponentCompass = "Compass";
inline constexpr const char *kVKRComponentBarometer = "Barometer";
inline constexpr const char *kVKRComponentAccelerometer = "Accelerometer";
inline constexpr const char *kVKRComponentCamera = "Camera";
inline constexpr const char *kVKRComponentWiFi = "WiFi";
inline constexpr const char *kVKRComponentAudio = "Audio";
inline constexpr const char *kVKRComponentBluetooth = "Bluetooth";
inline constexpr const char *kVKRComponentVibrator = "Vibrator";
inline constexpr const char *kVKRComponentMultiTouch = "MultiTouch";
inline constexpr const char *kVKRComponentDisplay = "Display";
inline constexpr const char *kVKRComponentMotionCoprocessor = "MotionCoprocessor";
inline constexpr const char *kVKRComponentBaseband = "Baseband";

// The presence test's identifier and the other tests that reuse the checks.
inline constexpr long kVKRComponentPresenceTestID = 2749;
inline constexpr long kVKRAccessoryPresenceTestID = 3907;
inline constexpr long kVKRWiFiPresenceTestID = 2532;
inline constexpr long kVKRQuarnbyTestID = 3746;

} // namespace Diagnostics
