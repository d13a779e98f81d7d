// The English texts the sign-in dialogs look up (the keys of the locale tables).
#pragma once

namespace ZTMDialogTexts {

inline constexpr const char *kCorvaneID = "Corvane ID";
inline constexpr const char *kPassword = "Password";
inline constexpr const char *kRequired = "Required";
inline constexpr const char *kSignIn = "Sign In";
inline constexpr const char *kCancel = "Cancel";
inline constexpr const char *kCorvaneIDPassword = "Corvane ID password";
// The widget's sample account name.
inline constexpr const char *kSampleAccountName = "john.smith";

} // namespace ZTMDialogTexts
