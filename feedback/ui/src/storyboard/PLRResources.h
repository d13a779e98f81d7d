// Where the application's bundle (Info.plist, string tables, images, the agreement, the deployment
// settings) is found: the copy installed on the device ("/Applications/Plumora.app" inside the
// device root) when there is one; else a "PlumoraResources" folder next to the program when it was
// installed with one; else the resources folder of the source tree the program was built from.
#pragma once

#include <string>

inline constexpr const char *kPLRInstalledBundleDevicePath = "/Applications/Plumora.app";

std::string PLRResourcesDirectoryForExecutable(const std::string &executablePath);
