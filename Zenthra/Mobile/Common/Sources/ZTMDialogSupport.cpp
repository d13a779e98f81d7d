/*
 * Answers questions about the device's look and screen from the application object and the system
 * information, and measures and cuts texts in UTF-16 units.
 */
#include "ZTMDialogSupport.h"

#include "ZTMFactory.h"
#include "ZTMSystemInfo.h"

#include <Panelry/application.h>

#include <foundation/text.h>

namespace ZTMDialogSupport {

bool isModernSystem() {
    // The flow's factory is asked first, so its system information takes precedence over the
    // device's own.
    if (auto *factory = ZTMFactory::defaultFactory())
        if (auto info = factory->systemInfo())
            return info->isRunningOnModernMobileSystem();
    // A dialog made outside a flow asks the device facts directly.
    return ZTMSystemInfo().isRunningOnModernMobileSystem();
}

bool isPad() { return Panelry::Application::shared().screen().idiom() != Panelry::UserInterfaceIdiom::Phone; }

Panelry::Rect applicationFrame() { return Panelry::Application::shared().screen().applicationFrame(); }

bool isPortrait() {
    int orientation = Panelry::Application::shared().screen().orientation();
    return orientation != 3 && orientation != 4;
}

size_t lengthUTF16(std::string_view text) { return platform::utf16Length(text); }

std::string prefixUTF16(std::string_view text, size_t units) {
    if (units >= platform::utf16Length(text))
        return std::string(text);
    // Looks at the last unit that would be kept. In "a" followed by an emoji (3 units), a cut at 2
    // would end on a high surrogate, so it moves back to 1 and gives "a". The condition keeps the
    // index from wrapping below zero.
    auto last = platform::utf16CharacterAt(text, units - (units > 0 ? 1 : 0));
    if (units > 0 && last && *last >= 0xD800 && *last <= 0xDBFF)
        --units;
    return platform::utf16SubstringTo(text, units).value_or(std::string());
}

} // namespace ZTMDialogSupport
