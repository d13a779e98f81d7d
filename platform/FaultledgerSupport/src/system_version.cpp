/*
 * Joins three texts of the system-version dictionary, each looked up separately, so one absent or
 * non-text part leaves the others intact.
 */
#include <FaultledgerSupport/system_version.h>

#include <foundation/process.h>

std::string GetSystemVersion() {
    auto dictionary = platform::process::systemVersionDictionary();
    auto part = [&](const char *key) {
        if (!dictionary.ok() || !(*dictionary)[key].isText())
            return std::string("(null)");
        return (*dictionary)[key].textOr();
    };
    return part("ProductName") + " " + part("ProductVersion") + " (" + part("ProductBuildVersion") + ")";
}
