// Where the application's bundle (Info.plist, string tables, images, the agreement) is found: a
// "PlumoraResources" folder next to the program when it was installed with one, else the
// resources folder of the source tree the program was built from.
#pragma once

#include <string>

std::string PLRResourcesDirectoryForExecutable(const std::string &executablePath);
