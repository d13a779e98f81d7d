// The crash report's images and what the crashed process left in its own memory: annotations,
// the annotation file, display-name hints, the last language exception's backtrace.
#include "crash_log.h"
#include "hooks.h"

#include <Faultscribe/crash_report.h>

#include <Addrlore/symbolicator.h>
#include <foundation/device_root.h>
#include <foundation/plist.h>
#include <stallmond/log.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Faultscribe {

using platform::log::Level;
using stallmond::textf;

namespace {

constexpr size_t kAnnotationFileLimit = 1 << 20;

// Accepts non-empty text without control characters, tab excepted. The loop variable is unsigned
// so that bytes from 0x80 up, as in UTF-8 names, are not taken for negative values below 0x20.
bool validText(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t')
            return false;
    return !text.empty();
}

// Works on the text alone and never looks at the disk, so links are not resolved. "/a/./b//../c"
// becomes "/a/c": the dot and the empty part are skipped, and the double dot removes "/b".
std::string standardised(const std::string &path) {
    std::string out;
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            // At the root there is nothing left to remove, so "/.." ends as "/".
            auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (!part.empty() && part != ".") {
            out += "/" + part;
        }
        at = end + 1;
    }
    // The parts were joined with a leading slash each, so a relative path drops the first one. A
    // relative path that cancels out completely is returned as it came.
    if (path.empty() || path[0] != '/')
        return out.empty() ? path : out.substr(1);
    return out.empty() ? "/" : out;
}

} // namespace

// Rewrites a list such as "(0x1005 0x2000)" to "(0x1000 0x1ffc)". Each address goes back by 4 and
// loses its lowest bit, which moves a return address onto the call before it where instructions
// are 4 bytes long. Text not enclosed in parentheses gives an empty result, and characters that
// are neither a space, an address nor the closing parenthesis are dropped.
std::string rebuildLastExceptionBacktrace(const std::string &text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        return {};
    std::string out = "(";
    for (size_t at = 1; at < text.size();) {
        char c = text[at];
        if (c == ' ') {
            out += ' ';
            ++at;
        } else if (c == ')') {
            out += ')';
            break;
        } else if (c == '0' && at + 2 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
                   std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
            size_t end = at + 2;
            unsigned long long value = 0;
            // The bound of 18 covers "0x" and 16 digits, the most that fit in 64 bits, so the
            // value cannot overflow.
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) &&
                   end - at < 18) {
                char d = text[end];
                value = value * 16 +
                        static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(d))
                                                  ? d - '0'
                                                  : std::tolower(static_cast<unsigned char>(d)) - 'a' + 10);
                ++end;
            }
            out += textf("0x%llx", (value - 4) & ~1ull);
            at = end;
        } else {
            ++at;
        }
    }
    return out;
}

void CrashReport::extractLastExceptionBacktrace(Addrlore::Symbolicator &symbolicator) {
    auto owner = symbolicator.ownerNamed(Addrlore::kCoreRuntimeOwner);
    if (!owner)
        return;
    auto symbols = symbolicator.symbolsWithMangledName(*owner, "__last_exception_backtrace__");
    if (symbols.empty())
        return;
    // The symbol's own address is where the text begins. The annotation symbols differ: they hold
    // a pointer that has to be read first.
    std::string text = copyString(symbols.front().start);
    data_.lastExceptionBacktrace = rebuildLastExceptionBacktrace(text);
}

// Builds the image list with one of two symbolicators. With symbolication on it uses the one it
// was given and also reads annotations. Otherwise it makes one limited to images, and the
// annotations are skipped. If that one cannot be made, the list stays empty.
void CrashReport::extractBinaryImageInfo(Addrlore::Symbolicator &given) {
    data_.binaryImages.clear();
    data_.applicationSpecificInfo.clear();
    const bool symbolicate = symbolicateCrashes();
    std::unique_ptr<Addrlore::Symbolicator> own;
    if (!symbolicate)
        own = Addrlore::makeSymbolicator(task_, Addrlore::kSymbolicatorImagesOnly);
    Addrlore::Symbolicator *symbolicator = symbolicate ? &given : own.get();
    if (!symbolicator)
        return;
    try {
        symbolicator->forEachOwner([&](const Addrlore::SymbolOwner &owner) {
            BinaryImage image;
            image.identifier = validText(owner.name) ? owner.name : "unknown-binary";
            image.executablePath = standardised(owner.path);
            image.uuid = owner.uuid;
            image.architecture = owner.cpuTypeName;
            // The image's range spans all its text and header regions, gaps included. Regions at
            // 0x1000 and 0x3000, each 0x1000 long, give a low of 0x1000, a high of 0x3fff and a
            // size of 0x3000.
            std::optional<uint64_t> low, high;
            for (const auto &region : owner.regions) {
                if ((region.name.rfind("__TEXT", 0) != 0 && region.name != "MACH_HEADER") ||
                    region.length == 0)
                    continue;
                // The last byte is kept rather than the end, because the end of a region that
                // reaches the top of the address space would wrap to 0. Zero lengths were skipped
                // above, so the subtraction cannot go below the start.
                uint64_t last = region.start + region.length - 1;
                low = low ? std::min(*low, region.start) : region.start;
                high = high ? std::max(*high, last) : last;
            }
            // Without such a region the start stays unset. The image then matches no address and
            // gets no line in the report.
            if (low) {
                image.start = *low;
                image.size = *high + 1 - *low;
            }
            if (symbolicate)
                extractAnnotations(*symbolicator, owner);
            data_.binaryImages.push_back(std::move(image));
        });
    } catch (const Addrlore::PlatformException &e) {
        crashLog(Level::Error,
                 textf("[CrashReport _extractBinaryImageInfoUsingSymbolicator] caught exception: %s %s",
                       e.what(), e.callStack().c_str()));
        // Logged here and then passed on, so the caller's gathering stops and its guard detaches
        // the process.
        throw;
    }
}

// Handles three kinds of symbol in one image: text to show, the path of a file to show, and a
// property list of display names. Each symbol holds a pointer, and a null or unreadable one adds
// nothing.
void CrashReport::extractAnnotations(Addrlore::Symbolicator &symbolicator,
                                     const Addrlore::SymbolOwner &owner) {
    for (const auto &symbol : symbolicator.symbolsWithMangledName(owner, "___faultledger_info__"))
        if (uint64_t pointer = readAddress(symbol.start)) {
            std::string text = copyString(pointer);
            if (!text.empty())
                data_.applicationSpecificInfo += text + "\n";
        }
    for (const auto &symbol : symbolicator.symbolsWithMangledName(owner, "___faultledger_file__"))
        if (uint64_t pointer = readAddress(symbol.start)) {
            std::string path = copyString(pointer);
            if (!path.empty())
                extractAnnotationFile(path);
        }
    auto hints = symbolicator.symbolsWithMangledName(owner, "___faultledger_binary_image_hints__");
    if (hints.empty())
        return;
    if (hints.size() > 1)
        crashLog(Level::Warning, textf("Found more than one __faultledger_binary_image_hints__ symbol for "
                                       "symbolOwner %s in process %s[%d]",
                                       owner.path.c_str(), data_.processName.c_str(), data_.pid));
    // Only the first hints symbol is used, even when several were found.
    uint64_t pointer = readAddress(hints.front().start);
    std::string text = pointer ? copyString(pointer) : std::string();
    auto parsed = platform::plist::readValue(platform::Data(text.begin(), text.end()));
    if (!parsed.ok() || !parsed->isDictionary())
        return;
    // Emptied only once a dictionary was parsed, so bad hints leave earlier ones in place, while a
    // later image with good hints replaces them all.
    data_.displayNameHints.clear();
    // A hint is either the name itself or a dictionary with a text under DisplayName. Other forms
    // are passed over. The key is an image path, which binaryImages() looks up.
    for (const auto &[path, hint] : *parsed->asDictionary()) {
        if (hint.isText())
            data_.displayNameHints[path] = hint.textOr();
        else if (const platform::Value *name = hint.find("DisplayName"); name && name->isText())
            data_.displayNameHints[path] = name->textOr();
    }
}

// The file is opened with no link anywhere on its path and read only when it is a regular file of
// the crashed process's user; it is removed only when the name in the same folder still is it.
void CrashReport::extractAnnotationFile(const std::string &path) {
    auto slash = path.rfind('/');
    // Without the process's uid the owner test below has nothing to compare with, so the file is
    // left alone.
    if (!uidKnown_)
        return;
    if (slash == std::string::npos || slash + 1 == path.size())
        return;
    std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
    std::string leaf = path.substr(slash + 1);
    if (leaf == "." || leaf == "..")
        return;
    // The descriptor is owned by this function from here on and is closed on both ways out. The
    // open, the later check and the removal all go through it, so they act in the same folder even
    // if its path is renamed meanwhile.
    auto folder = platform::device::openFile(folderPath, O_PATH | O_DIRECTORY, platform::device::Links::None);
    if (!folder.ok())
        return;
    int dir = *folder;
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from hanging
    // on a FIFO with no writer.
    int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    // Type and owner are taken from the open descriptor, not from the name, so they describe the
    // very file that is read.
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != data_.uid) {
        if (fd >= 0)
            ::close(fd);
        ::close(dir);
        return;
    }
    std::string text;
    char buffer[8192];
    ssize_t n = 0;
    // Stops at end of file, at a read error or at 1 MiB. The last piece is cut to the room left,
    // and what was read before an error is kept.
    while (text.size() < kAnnotationFileLimit && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(std::min<size_t>(static_cast<size_t>(n),
                                                                 kAnnotationFileLimit - text.size())));
    ::close(fd);
    hooks::step("annotation-file");
    if (!text.empty())
        data_.applicationSpecificInfo += text + "\n";
    struct stat named {};
    // Device and inode together identify a file. If another file has taken the name since the
    // open, they differ and it is not removed.
    if (::fstatat(dir, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        ::unlinkat(dir, leaf.c_str(), 0);
    ::close(dir);
}

} // namespace Faultscribe
