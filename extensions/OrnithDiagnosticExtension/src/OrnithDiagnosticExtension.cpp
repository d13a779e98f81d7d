// The browser extension: its environment, the tab list and the web-content crash logs.
#include <OrnithDiagnosticExtension/OrnithDiagnosticExtension.h>
#include <OrnithDiagnosticExtension/tab_list.h>

#include <ExtensionsCommon/crash_logs.h>

#include <Sondex/log.h>

#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <foundation/process.h>

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kWebContentPattern = "com\\.corvane\\.Lanthe.*"; // a pattern, put in as it is
// Leaves out reports whose names match, even when they fit the web-content pattern.
constexpr const char *kExclusion = "(LowMemory|ExcResource|Sandbox|stacks|log-aggregated).*";

// The saved state's dictionary, read without following a link out of the root; none otherwise.
std::optional<platform::Value> readSavedState() {
    auto path = OrnithSavedStatePath();
    if (!path)
        return std::nullopt;
    // The path has its links resolved already, so O_NOFOLLOW refuses a link put in its last place
    // since then, and O_NONBLOCK keeps the open from waiting on a pipe.
    auto fd = platform::device::openFile(*path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!fd.ok())
        return std::nullopt;
    struct stat st {};
    platform::Data bytes;
    // Type and size are asked of the open descriptor, so they belong to the file that is read.
    // Exactly 16,777,216 bytes is still accepted, one more is not; a refused file leaves the
    // buffer empty.
    if (::fstat(*fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) <= kOrnithMaximumSavedState) {
        bytes.resize(static_cast<size_t>(st.st_size));
        ssize_t got = ::read(*fd, bytes.data(), bytes.size());
        // Cut to what the single read delivered; a failed read, -1, becomes zero bytes.
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    ::close(*fd);
    auto state = platform::plist::readValue(bytes);
    if (!state.ok() || !state->isDictionary())
        return std::nullopt;
    return *state;
}

} // namespace

void OrnithDiagnosticExtension::initialize() {
    auto container = OrnithContainerPath();
    auto temporary = OrnithTemporaryDirectoryPath();
    // Both are checked before the first setenv, so a missing one leaves all three variables alone.
    if (!container || !temporary) {
        SDQLog(kSDQLogFailure, "No data container of %@: home and temporary folders stay as they are",
               std::string(kOrnithBrowserIdentifier));
        return;
    }
    ::setenv("HOME", container->c_str(), 1);
    ::setenv("CFFIXED_USER_HOME", container->c_str(), 1);
    ::setenv("TMPDIR", temporary->c_str(), 1);
}

std::shared_ptr<OrnithDiagnosticExtension> OrnithDiagnosticExtension::make() {
    static std::once_flag initialised;
    // Runs before make builds its first instance and only once per process, even when several
    // threads call make at the same time.
    std::call_once(initialised, &OrnithDiagnosticExtension::initialize);
    auto extension = std::make_shared<OrnithDiagnosticExtension>();
    extension->setLoggingConsent(false);
    extension->setAllowUserAttachmentSelection(true);
    extension->setCanGenerateNewAttachment(false);
    return extension;
}

std::optional<std::string> OrnithDiagnosticExtension::_temporaryDirectory() {
    // The first answer is kept for the process, none included.
    static const std::optional<std::string> folder = OrnithTemporaryDirectoryPath();
    return folder;
}

SDQAttachmentItemRef OrnithDiagnosticExtension::_tabsListAttachment() {
    auto folder = _temporaryDirectory();
    if (!folder)
        return nullptr;
    auto state = readSavedState();
    if (!state)
        return nullptr;
    // An unknown zone name falls back to UTC, so the file name still gets its stamp.
    auto zone =
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
    std::string stamp = platform::formatDate(platform::Clock::now(), "yyyy-MM-dd-HHmmss",
                                             platform::Locale{platform::process::locale()}, zone);
    std::string path = *folder + "/Ornith URLs for All Tabs_" + stamp + ".log";
    const std::string domain = OrnithPreferencesDomain();
    // Synchronised first so that the copy below can reflect what the browser stored last; a
    // missing value, or one that cannot be read as a boolean, counts as private browsing off.
    platform::preferences::synchronize(domain);
    auto stored = platform::preferences::copyValue(kPrivateBrowsingDefaultsKey, domain);
    const bool privateBrowsing = stored && platform::preferences::readBoolean(*stored).value_or(false);
    const std::string text = OrnithTabListText(*state, privateBrowsing);
    (void)platform::files::createFolder(*folder, true);
    // The result of making the folder is ignored above because a write into a missing folder fails
    // here anyway, and that is logged and gives no attachment.
    if (auto written = platform::files::writeAtomically(path, text); !written.ok()) {
        SDQPlainLogf("Error writing to %@: %@", path, written.error().localizedDescription());
        return nullptr;
    }
    auto item = SDQAttachmentItem::newAttachmentWithPath(path);
    if (item)
        item->setDeleteOnAttach(true);
    return item;
}

std::vector<SDQAttachmentItemRef>
OrnithDiagnosticExtension::_getAttachmentsWithDisplayName(const std::optional<std::string> &displayName) {
    // The display name goes into the match pattern together with the host name, so a caller can
    // hand over a pattern instead of a plain name.
    return filesInDir(platform::URL::fileURL(kSDQUserCrashLogFolder, true),
                      SDQCrashLogMatchPattern(displayName, _getHostname()), std::string(kExclusion));
}

SDQAttachmentArray OrnithDiagnosticExtension::attachmentsWithParams(const platform::Value &) {
    std::vector<SDQAttachmentItemRef> items;
    // The tab list comes first when there is one; without a folder, a saved state or a successful
    // write it is left out, and the crash logs still follow.
    if (auto tabs = _tabsListAttachment())
        items.push_back(tabs);
    for (const auto &item : _getAttachmentsWithDisplayName(std::string(kWebContentPattern)))
        items.push_back(item);
    return SDQAttachmentArrayOf(items);
}
