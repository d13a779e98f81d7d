/*
 * Builds the text that opens a report. buildHeaderStrings gathers the system and device values
 * once into a HeaderStrings, and reportHeaderText later joins them with what differs per report:
 * incident, date, kind of hang and reason. Lines are shortened by cutLine, either when gathered or
 * when joined.
 */
#include <stallmond/header.h>
#include <stallmond/log.h>

#include <FaultledgerSupport/system_version.h>
#include <Tessivo/device_property.h>
#include <kernel/system_info.h>

#include <foundation/device_root.h>

#include <ctime>
#include <sys/stat.h>

namespace stallmond {

namespace {

std::string jsonEscaped(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += textf("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string localText(platform::Date date, const char *format) {
    // Shifts a count from the platform's reference date to one from the Unix epoch: 0 becomes
    // 978307200. The cast drops fractions of a second.
    std::time_t seconds = static_cast<std::time_t>(date.secondsSinceReferenceDate + 978307200.0);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char buffer[64];
    // Returns 0 if the text does not fit the buffer, which gives an empty string; the longer of
    // the two formats used below needs 25 characters.
    size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, n);
}

} // namespace

// Keeps a trailing newline within the limit: a 12-byte line ending in a newline, cut to 10, keeps
// 9 bytes and the newline.
std::string cutLine(const std::string &line, size_t limit) {
    if (line.size() <= limit)
        return line;
    bool newline = !line.empty() && line.back() == '\n';
    size_t keep = limit - (newline ? 1 : 0);
    // Steps back while the first dropped byte is a UTF-8 continuation byte, so no character is
    // split.
    while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80)
        --keep;
    return line.substr(0, keep) + (newline ? "\n" : "");
}

HeaderStrings buildHeaderStrings() {
    HeaderStrings h;
    std::string version = GetSystemVersion();
    h.firstLine = "{\"bug_type\":\"188\",\"os_version\":\"" + jsonEscaped(version) + "\"}\n";
    h.osVersionLine = cutLine("OS Version:          " + version + "\n");
    // Stays in place unless the carrier bundle exists and the property is text.
    h.udidLine = "NO UDID\n";
    struct stat st {};
    auto bundle = platform::device::hostPath(kCarrierBundlePath);
    auto udid = Tessivo::deviceProperty("UniqueDeviceID");
    if (bundle.ok() && ::stat(bundle->c_str(), &st) == 0 && udid && udid->isText())
        h.udidLine = cutLine("UDID:                " + udid->textOr() + "\n");
    auto key = Tessivo::deviceProperty("InverseDeviceID");
    if (key && key->isText())
        h.keyLine = cutLine("Faultledger Key:     " + key->textOr() + "\n");
    auto info = kernel::systemInfo();
    // Stored uncut, since reportHeaderText adds the labels and cuts the finished lines.
    h.machine = info.machine;
    h.kernelVersion = info.version;
    return h;
}

std::string reportHeaderText(const HeaderStrings &h, const std::string &incident, platform::Date date,
                             bool launchHang, const std::string &reason) {
    std::string out = h.firstLine;
    out += cutLine("Incident Identifier: " + incident + "\n");
    out += h.keyLine;
    out += cutLine("Hardware Model:      " + h.machine + "\n");
    out += h.osVersionLine;
    out += h.udidLine;
    out += cutLine("Kernel version:      " + h.kernelVersion + "\n");
    out += cutLine("Date:                " + reportDate(date) + "\n");
    out += launchHang ? "Exception Code:      0x01badbad\n" : "Exception Code:      0x00badbad\n";
    // The reason is passed on at full length, unlike the lines above that go through cutLine.
    out += "Reason:              " + reason + "\n";
    out += "\nThermal data unavailable\n\n";
    return out;
}

std::string reportDate(platform::Date date) { return localText(date, "%Y-%m-%d %H:%M:%S %z"); }
std::string fileDate(platform::Date date) { return localText(date, "%Y-%m-%d-%H%M%S"); }

} // namespace stallmond
