// English texts, the icon and the log routine.
#include <Motravia/resources.h>

#include <foundation/log.h>

#include <array>
#include <utility>

namespace Motravia {

namespace {

// Supplies the fixed English texts, the one built-in icon and the log routine. Texts are found by
// walking this table and comparing keys, so a new text needs only a new row and a larger array
// size. The "%@" in some titles is returned as it stands, and the caller has to put the car's name
// there.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kEnglish{{
    {"USE_MOTREL_ALERT_TITLE", "Use Motrel with \u201c%@\u201d?"},
    {"USE_MOTREL_ALERT_TITLE_GENERIC", "Use Motrel with this car?"},
    {"USE_MOTREL_ALERT_MESSAGE_WIRELESS_HALVET",
     "The car will connect to this phone wirelessly whenever it is nearby, even while the phone is locked."},
    {"USE_MOTREL_ALERT_ACCEPT", "Use"},
    {"USE_MOTREL_ALERT_CANCEL", "Don\u2019t Use"},
    {"REMEMBER_MOTREL_ALERT_TITLE", "Remember \u201c%@\u201d?"},
    {"REMEMBER_MOTREL_ALERT_TITLE_GENERIC", "Remember this car?"},
    {"REMEMBER_MOTREL_ALERT_MESSAGE_HALVET",
     "Remembering the car lets it use Motrel without asking again, even while the phone is locked."},
    {"REMEMBER_MOTREL_ALERT_ACCEPT", "Remember"},
    {"REMEMBER_MOTREL_ALERT_CANCEL", "Not Now"},
    {"MOTREL_LOCKSCREEN_TITLE", "Motrel"},
    {"MOTREL_LOCKSCREEN_MESSAGE_HALVET", "Unlock your phone to use Motrel with your car."},
}};

// A 1x1 transparent PNG.
constexpr std::array<uint8_t, 67> kIcon{
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
    0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
    0x0d, 0x0a, 0x2d, 0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

} // namespace

std::string MVKLocalizedStringForKey(std::string_view key) {
    for (const auto &[k, text] : kEnglish)
        if (k == key)
            return std::string(text);
    // An unknown key comes back as its own text, so a missing row shows up as the key and not as a
    // blank.
    return std::string(key);
}

// Matches one exact, case-sensitive name and gives none for others. The bytes are copied, so the
// caller owns the result.
std::optional<platform::Data> MVKImageNamed(std::string_view name) {
    if (name != "MotrelNotificationIcon")
        return std::nullopt;
    return platform::Data(kIcon.begin(), kIcon.end());
}

// The text is passed on as given, at notice level, so callers must leave out anything that should
// not reach the system log.
void MVKLog(std::string_view text) {
    platform::log::toSystemLog(platform::log::Level::Notice, "Motravia", text);
}

} // namespace Motravia
