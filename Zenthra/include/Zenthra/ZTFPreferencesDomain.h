// The preference domain the sign-on library keeps its settings in, from its lowest layer up: its log
// settings, its shared key, and the deployment overrides a host writes (ZTMDeploymentKeys.h).
#pragma once

inline constexpr const char *kZTFLogPreferencesAppID = "com.corvane.velqin.ds.zenthra.mobile.external";
