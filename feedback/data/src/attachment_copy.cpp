// Copies into the submission folder through the platform copier, and the submission archive.
#include <PlumoraData/attachment_collector.h>

#include <PlumoraData/archive.h>
#include <PlumoraData/log.h>

#include <Pakrel/copier.h>

#include <foundation/date_format.h>
#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/json.h>
#include <foundation/process.h>

#include <foundation/clock.h>

#include <cerrno>

using platform::URL;

namespace {

// The same name serves three steps of archive(): clearing a leftover file, spotting a gathered
// file of that name, and naming the token entry. They have to agree, so change it only here.
constexpr const char *kTokenFileName = "__fileclerk.json";

// A URL without a file path gives an empty string, so the file calls below get "" rather than an
// optional to unwrap.
std::string pathOf(const URL &url) { return url.filePath().value_or(""); }

// Makes the folder when it is not there; false (logged) when it cannot be made.
bool ensureFolder(const URL &folder, std::string_view caller) {
    if (platform::files::isFolder(pathOf(folder)))
        return true;
    if (platform::files::createFolder(pathOf(folder), true).ok())
        return true;
    PLRLog::logError(caller, "Error: Create folder failed %@", folder.absoluteString());
    return false;
}

platform::Error copyError(int code, const std::string &text) { return platform::Error::posix(code, text); }

// Returns the archive's URL only after closeArchive has succeeded; every earlier failure returns
// an error instead. The token is optional, and without one the steps that deal with its file name
// are skipped.
platform::Result<URL> archive(const URL &source, const URL &destinationDir,
                              const std::optional<platform::Value> &token) {
    constexpr auto caller =
        PLR_CALLER("+[PLRAttachmentCollector copyPath:toDestinationDir:zipped:filerToken:]");
    if (!ensureFolder(destinationDir, caller))
        return copyError(EACCES, "cannot create " + pathOf(destinationDir));
    // The extension is added to the whole last component: a source folder "logs" becomes
    // "logs.tar.gz" in destinationDir.
    URL archiveURL =
        destinationDir.appendingPathComponent(source.lastPathComponent()).appendingPathExtension("tar.gz");
    std::optional<std::string> tokenText;
    if (token) {
        // The token is turned into text before the writer exists, so a token that cannot be
        // written as JSON ends the call with no archive started.
        auto text = platform::json::write(*token);
        if (!text.ok())
            return text.error();
        tokenText = std::move(text).value();
        // The token file goes into the archive straight from memory: no copy of it stays on the
        // device (nor one an earlier run left), and two archives never share one.
        URL left = destinationDir.appendingPathComponent(kTokenFileName);
        if (platform::files::attributesOfLink(pathOf(left)).ok())
            (void)platform::files::removeItem(pathOf(left));
    }
    auto writer = PLRArchive::initWithPath(pathOf(archiveURL));
    if (!writer)
        return copyError(EIO, "cannot create " + pathOf(archiveURL));
    // A gathered file may already bear the token file's name. It goes in under a numbered name
    // instead, for example "__fileclerk_01.json", so that the archive does not hold two entries
    // with one name. The number is looked up in the source folder, which keeps the new name clear
    // of the other gathered files there. The rename is registered before the folder is added.
    URL gatheredNamesake = source.appendingPathComponent(kTokenFileName);
    if (tokenText && platform::files::attributesOfLink(pathOf(gatheredNamesake)).ok())
        writer->renameEntry(kTokenFileName,
                            PLRAttachmentCollector::getUniqueDestinationURLforURL(gatheredNamesake, true)
                                .lastPathComponent());
    writer->addDirectoryToArchive(pathOf(source), "");
    if (tokenText)
        writer->addDataToArchive(*tokenText, kTokenFileName);
    // A failed close is passed on as the result, so the caller is not handed the URL of an
    // unfinished archive.
    PLATFORM_TRY(writer->closeArchive());
    return archiveURL;
}

} // namespace

// Gives back the URL really written, which can differ from the source's name when that name was
// taken. Every nullopt return has been logged first, in the case of ensureFolder by that function
// itself.
std::optional<URL> PLRAttachmentCollector::copyPath(const URL &source, const URL &destinationDir) {
    constexpr auto caller =
        PLR_CALLER("+[PLRAttachmentCollector copyPath:toDestinationDir:zipped:filerToken:]");
    std::string name = source.lastPathComponent();
    // These names do not name an item inside destinationDir: ".." would point at its parent, and
    // "." at the folder itself.
    if (name.empty() || name == "." || name == ".." || name == "/") {
        PLRLog::logError(caller, "Error copying (%d) %@", static_cast<int64_t>(EINVAL),
                         source.absoluteString());
        return std::nullopt;
    }
    URL target = destinationDir.appendingPathComponent(name);
    bool folder = platform::files::isFolder(pathOf(source));
    if (!ensureFolder(folder ? target : destinationDir, caller))
        return std::nullopt;
    auto copier = Pakrel::Copier::create();
    if (!copier) {
        PLRLog::logError(caller, "Couldn't create PakrelCopier for copying files to local folder.");
        return std::nullopt;
    }
    // Picks a free name so that an earlier attachment is not overwritten: a second "notes.txt" is
    // copied to "notes_01.txt".
    URL finalTarget = getUniqueDestinationURLforURL(target, false);
    // Zero is success. The copier's own code goes to the log only; the caller just sees nullopt.
    if (int result = copier->copy(pathOf(source), pathOf(finalTarget)); result != 0) {
        PLRLog::logError(caller, "Error copying (%d) %@", static_cast<int64_t>(result),
                         source.absoluteString());
        return std::nullopt;
    }
    return finalTarget;
}

// The token matters only when zipped is true; the plain copy ignores it.
platform::Result<URL> PLRAttachmentCollector::copyPath(const URL &source, const URL &destinationDir,
                                                       bool zipped,
                                                       const std::optional<platform::Value> &filerToken) {
    if (zipped)
        return archive(source, destinationDir, filerToken);
    if (auto copied = copyPath(source, destinationDir))
        return *copied;
    // The two-argument copyPath has already logged the precise cause, so this error carries just a
    // general EIO and the path.
    return copyError(EIO, "cannot copy " + pathOf(source));
}

// Gives local time down to hundredths of a second: at 14:07:09.12 the text ends in "-14070912".
// Two calls within the same hundredth give the same text. An unknown zone name falls back to UTC.
std::string PLRAttachmentCollector::uniqueDateString() {
    auto zone =
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
    auto formatter = platform::DateFormatter::withPattern(
        "yyyy-MM-dd-HHmmssSS", platform::Locale{platform::process::locale()}, zone);
    // An empty string means that the formatter could not be built, so callers must allow for it.
    return formatter.ok() ? formatter->string(platform::Clock::now()) : std::string();
}

// With alwaysIndex false a free URL comes back unchanged; with true the result is numbered even if
// the plain name is free.
URL PLRAttachmentCollector::getUniqueDestinationURLforURL(const URL &url, bool alwaysIndex) {
    // Both checks are needed: a link whose target is gone does not count as existing, yet it still
    // occupies the name.
    if (!alwaysIndex && !platform::files::exists(pathOf(url)) &&
        !platform::files::attributesOfLink(pathOf(url)).ok())
        return url;
    return firstFreeNumberedName(
        url, [](const std::string &path) { return platform::files::attributesOfLink(path).ok(); });
}

// The caller decides what counts as taken, so the numbering itself does not touch the disk. The
// number goes before the last extension: "report.txt" gives "report_01.txt", and "a.tar.gz" gives
// "a.tar_01.gz".
URL PLRAttachmentCollector::firstFreeNumberedName(const URL &url,
                                                  const std::function<bool(const std::string &)> &taken) {
    std::string extension = url.pathExtension();
    std::string stem = pathOf(url.deletingPathExtension());
    // The only way out is a candidate that is not taken, so the predicate must turn false for some
    // number.
    for (int n = 1;; ++n) {
        // The number is padded to two digits but not cut: 1 gives "_01" and 100 gives "_100".
        std::string candidate = platform::format("%@_%.2d", stem, static_cast<int64_t>(n));
        if (!extension.empty())
            candidate += "." + extension;
        if (!taken(candidate))
            return URL::fileURL(candidate);
    }
}

// A path with nothing at it counts as done and is not logged. A failed removal is logged but not
// reported to the caller.
void PLRAttachmentCollector::removeFile(const URL &url) {
    std::string path = pathOf(url);
    if (!platform::files::attributesOfLink(path).ok())
        return;
    if (auto removed = platform::files::removeItem(path); !removed.ok())
        PLRLog::logError(PLR_CALLER("+[PLRAttachmentCollector removeFile:]"), "Error removing file: %@, %@",
                         url.absoluteString(), removed.error().localizedDescription());
}
