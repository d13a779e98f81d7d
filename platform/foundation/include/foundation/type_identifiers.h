// The uniform type identifiers the system's media and preview services speak.
#pragma once

namespace platform {

inline constexpr const char *kTypeImage = "public.image";
inline constexpr const char *kTypeMovie = "public.movie";
inline constexpr const char *kTypePlainText = "public.plain-text";

} // namespace platform
