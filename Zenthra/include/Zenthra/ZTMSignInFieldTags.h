// The view tags of the sign-in fields the library shows, by which a host's interface automation finds
// the account field, the password field and the password label.
#pragma once

inline constexpr int kZTMAccountTextFieldTag = 128;
inline constexpr int kZTMPasswordTextFieldTag = 129;
inline constexpr int kZTMPasswordLabelTag = 130;
