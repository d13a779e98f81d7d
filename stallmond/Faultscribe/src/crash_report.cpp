#include <Faultscribe/crash_report.h>

#include <Faultscribe/activity_info.h>
#include <Faultscribe/diagnostic_tools.h>
#include <Faultscribe/micro_snapshot.h>

#include <Addrlore/shared_caches.h>
#include <FaultledgerSupport/report_support.h>
#include <stallmond/log.h>

#include <algorithm>

namespace Faultscribe {

using stallmond::textf;

namespace {

std::string orUnknown(const std::string &text) { return text.empty() ? "???" : text; }
std::string pidText(pid_t pid) { return pid == 0 ? "Unknown" : textf("%d", pid); }

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
std::string lastComponent(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string uuidHex(const UUIDBytes &uuid) {
    std::string out;
    for (uint8_t b : uuid)
        out += textf("%02x", b);
    return out;
}

// The result is 30 characters wide, so the address column lines up. "launchd" gets 23 spaces after
// it. A name of 31 or more keeps its last 27 characters behind "...", since the end of a dotted
// identifier tells more than its start.
std::string paddedIdentifier(const std::string &identifier) {
    if (identifier.size() < 31)
        return identifier + std::string(30 - std::min<size_t>(30, identifier.size()), ' ');
    return "..." + identifier.substr(identifier.size() - 27);
}

} // namespace

std::string pointerText(uint64_t value) { return textf("0x%llx", static_cast<unsigned long long>(value)); }

// Applies the same limit to the thread state as gathering from a request does, so both ways of
// making a report keep it within kMaximumThreadStateWords.
CrashReport::CrashReport(CrashData data) : CorvaneErrorReport(kFLSProblemTypeCrash), data_(std::move(data)) {
    if (data_.threadState.size() > kMaximumThreadStateWords)
        data_.threadState.resize(kMaximumThreadStateWords);
}

// A null pointer clears the text, because assigning null to a std::string is not allowed.
void CrashReport::setApplicationSpecificInformation(const char *text) {
    data_.applicationSpecificInfo = text ? text : "";
}

std::string CrashReport::processIdentifier() const {
    return data_.bundleID.empty() ? data_.processName : data_.bundleID;
}

std::string CrashReport::processVersion() const {
    std::string bundle = data_.bundleVersion.empty() ? "???" : data_.bundleVersion;
    if (!data_.shortVersion.empty())
        return data_.shortVersion + " (" + bundle + ")";
    return bundle;
}

std::string CrashReport::systemVersionText() const {
    std::string text = systemVersionDescription();
    const std::string from = "Halvet OS";
    // The search goes on 7 characters later, the length of the text just put in, so replaced text
    // is not scanned again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 7))
        text.replace(at, from.size(), "Velomar");
    return text;
}

// Completes the list on the first call: the identifier becomes the last part of the path, whatever
// was gathered before, the display name comes from the hints or else the identifier, and the
// images are sorted by start. The flag stops the work from being repeated, so images or hints
// added after that call would not be processed.
const std::vector<BinaryImage> &CrashReport::binaryImages() {
    if (!imagesComplete_) {
        for (auto &image : data_.binaryImages) {
            image.identifier = lastComponent(image.executablePath);
            auto hint = data_.displayNameHints.find(image.executablePath);
            image.displayName = hint != data_.displayNameHints.end() ? hint->second : image.identifier;
        }
        // An image without a start counts as 0 and so comes first. The stable sort keeps images
        // with equal starts in the order they were gathered.
        std::stable_sort(data_.binaryImages.begin(), data_.binaryImages.end(),
                         [](const BinaryImage &a, const BinaryImage &b) {
                             return a.start.value_or(0) < b.start.value_or(0);
                         });
        imagesComplete_ = true;
    }
    return data_.binaryImages;
}

const BinaryImage *CrashReport::binaryImageForAddress(uint64_t address) {
    // Subtracts the start before comparing, since start plus size could overflow for an image near
    // the top of the address space. An image of size 0 matches nothing, and the first match in
    // address order wins.
    for (const auto &image : binaryImages())
        if (image.start && *image.start <= address && address - *image.start < image.size)
            return &image;
    return nullptr;
}

// Writes one block for each thread: an optional name, a heading, then the numbered frames. Thread
// names are matched by index and may be fewer than the backtraces, hence the bounds test.
std::string CrashReport::backtraceDescription() {
    std::string out;
    for (size_t i = 0; i < data_.backtraces.size(); ++i) {
        auto index = static_cast<int>(i);
        if (i < data_.threadNames.size() && !data_.threadNames[i].empty())
            out += textf("Thread %d name:  %s\n", index, data_.threadNames[i].c_str());
        // Only the crashed thread is marked. Type 11 reads "Attributed", any other type "Crashed".
        const char *mark = index != data_.crashedThread ? ""
                           : data_.exceptionType == 11  ? " Attributed"
                                                        : " Crashed";
        out += textf("Thread %d%s:\n", index, mark);
        int j = 0;
        for (const auto &frame : data_.backtraces[i]) {
            const BinaryImage *image = binaryImageForAddress(frame.address);
            std::string name =
                paddedIdentifier(image && !image->identifier.empty() ? image->identifier : "???");
            auto address = static_cast<unsigned long long>(frame.address);
            // The width includes the "0x", so it leaves 16 digits for a 64-bit process and 8 for a
            // 32-bit one: 0x1000 is written 0x0000000000001000 or 0x00001000.
            out += data_.is64Bit ? textf("%-3d %s\t%#018llx ", j, name.c_str(), address)
                                 : textf("%-3d %s\t%#010llx ", j, name.c_str(), address);
            // With a symbol the offset counts from the symbol's start, otherwise from the image's.
            // Address 0x5010 in an image at 0x5000 reads "0x5000 + 16". With no image the base is
            // 0 and the offset is the whole address.
            if (frame.symbolStart) {
                out += textf("%s + %lld", frame.symbol.value_or("").c_str(),
                             static_cast<long long>(frame.address - *frame.symbolStart));
            } else {
                uint64_t start = image ? image->start.value_or(0) : 0;
                out += textf("%#llx + %lld", static_cast<unsigned long long>(start),
                             static_cast<long long>(frame.address - start));
            }
            if (frame.sourceFile && frame.sourceLine)
                out += textf(" (%s:%d)", frame.sourceFile->c_str(), static_cast<int>(*frame.sourceLine));
            out += "\n";
            ++j;
        }
        out += "\n";
        // Placed straight after the crashed thread's frames, so the activity reads as part of that
        // block.
        if (index == data_.crashedThread && data_.activity && data_.activity->hasCrashedThreadActivity())
            out += data_.activity->crashedThreadActivityDescription(binaryImages());
    }
    return out.empty() ? "Backtrace not available\n\n" : out;
}

std::string CrashReport::binaryImagesDescription() {
    const auto &images = binaryImages();
    if (images.empty())
        return "Binary images description not available\n\n";
    // An image lacking a start or a UUID yields an empty string and so no line. The end address is
    // inclusive: start 0x1000 with size 0x3000 is written "0x1000 - 0x3fff".
    auto line = [](const BinaryImage &image) -> std::string {
        if (!image.start || !image.uuid)
            return {};
        return pointerText(*image.start) + " - " + pointerText(*image.start + image.size - 1) + " " +
               orUnknown(image.identifier) + " " + image.architecture + "  <" + uuidHex(*image.uuid) + "> " +
               image.executablePath + "\n";
    };
    std::string out = "Binary Images:\n";
    for (const auto &image : images)
        out += line(image);
    if (data_.activity && !data_.activity->externalBinaryImages().empty()) {
        out += "\nExternal Binary Images:\n";
        for (const auto &image : data_.activity->externalBinaryImages())
            out += line(image);
    }
    return out;
}

// Assembles the whole report. It cannot be const, because the first use of the image list
// completes and sorts it. It may also take long, since for some resource reports it runs outside
// tools and waits for them.
std::string CrashReport::description() {
    const auto &d = data_;
    std::string out = "Incident Identifier: " + incidentID() + "\n";
    // A beta report carries the vendor's identifier in place of the device's key, and the line
    // stays empty after its label when there is none.
    if (d.isBeta)
        out +=
            "Beta Identifier:     " + (d.vendorID ? Addrlore::uuidText(*d.vendorID) : std::string()) + "\n";
    else
        out += "Faultledger Key:     " + deviceID() + "\n";
    out += "Hardware Model:      " + hardwareModel() + "\n";
    out += "Process:             " + orUnknown(d.processName) + " [" + pidText(d.pid) +
           "]\nPath:                " + orUnknown(d.executablePath) +
           "\nIdentifier:          " + orUnknown(processIdentifier()) +
           "\nVersion:             " + processVersion() + "\n" +
           (d.isBeta ? "Beta:                YES\n" : "") + "Code Type:           " + cpuTypeDescription() +
           " (Native)\nParent Process:      " + orUnknown(d.parentProcessName) + " [" + pidText(d.ppid) +
           "]\n\n";
    // Seconds and microseconds are joined into one fraction: 10 s and 500000 µs give 10.5.
    auto launch = platform::Date::fromUnixSeconds(static_cast<double>(d.startSeconds) +
                                                  static_cast<double>(d.startMicroseconds) / 1000000.0);
    out += "Date/Time:           " + localTime(d.date, "%Y-%m-%d %H:%M:%S.%F %z", true) +
           "\nLaunch Time:         " + localTime(launch, "%Y-%m-%d %H:%M:%S.%F %z", true) +
           "\nOS Version:          " + systemVersionText() + "\n" + systemIDWithDescription(true) +
           "Report Version:      " + (d.activity ? "105" : "104") + "\n\n";
    out += "Exception Type:  " + exceptionTypeDescription() + (d.signal ? " (" + signalName() + ")" : "") +
           "\n" + exceptionCodesDescription(true) + "\n";
    // A crashed thread takes precedence over a highlighted one. Index 0 is a valid thread, so only
    // negative values mean none.
    if (d.crashedThread >= 0)
        out += textf("Triggered by Thread:  %d\n\n", d.crashedThread);
    else if (d.highlightedThread >= 0)
        out += textf("Highlighted Thread:  %d\n\n", d.highlightedThread);
    else
        out += "Triggered by Thread:  Unknown\n\n";
    // The text, its newline, and one more when the text had none of its own.
    auto closed = [](const std::string &text) {
        // Both "abc" and "abc\n" come out as "abc" followed by two newlines, which leaves one
        // blank line before the next section.
        return text + "\n" + (!text.empty() && text.back() == '\n' ? "" : "\n");
    };
    if (!d.applicationSpecificInfo.empty())
        out += "Application Specific Information:\n" + closed(d.applicationSpecificInfo);
    out += syslogForPid(d.pid, "Filtered syslog:\n");
    if (d.fatalDyldError)
        out += "Dyld Error Message:\n  " + closed(d.dyldError);
    if (!d.lastExceptionBacktrace.empty())
        out += "Last Exception Backtrace:\n" + d.lastExceptionBacktrace + "\n\n";
    // Set by captureLoaderInfo() from the loader's record. The header, the loader message and the
    // image list are still written.
    if (!d.execFailure) {
        // The trail is made first: it records the crashed activity's breadcrumb for the thread's block.
        if (d.activity && d.activity->hasBreadcrumbs())
            out += "Breadcrumb Trail: (reverse chronological seconds)\n" +
                   d.activity->breadcrumbDescription() + "\n";
        if (d.activity && d.activity->hasGlobalTraceBuffer())
            out += d.activity->globalTraceBufferDescription(binaryImages());
        out += backtraceDescription() + threadStateDescription() + "\n";
    }
    // Type 11 reports get the extra sections, and these look up data by pid, so an unknown pid of
    // 0 rules them out.
    const bool resource = d.exceptionType == 11 && d.pid != 0;
    if (resource)
        out += microSnapshotSection(d.pid, d.is64Bit,
                                    [this](uint64_t address) { return binaryImageForAddress(address); });
    out += binaryImagesDescription();
    if (resource && excResourceType() == 3)
        out += diagnosticToolsSection(d.pid);
    return out;
}

} // namespace Faultscribe
