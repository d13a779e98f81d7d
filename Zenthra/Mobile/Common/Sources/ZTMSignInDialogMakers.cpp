/*
 * Keeps one process-wide maker for each dialog kind and builds dialogs through them. Setters and
 * lookups share a single mutex, which is held only while a maker is stored or copied, not while it
 * runs.
 */
#include "ZTMSignInDialogProtocol.h"

#include <mutex>

namespace {

struct Makers {
    std::mutex mutex;
    ZTMSignInDialogMakers::CustomMaker custom;
    ZTMSignInDialogMakers::StandardMaker standard;
    ZTMSignInDialogMakers::AlertStyleMaker alertStyle;
};

Makers &makers() {
    // Constructed on the first call, so a maker can be installed even during another file's static
    // initialisation.
    static Makers shared;
    return shared;
}

template <typename Maker, typename... Args>
ZTMSignInDialogRef callMaker(Maker Makers::*which, const Args &...args) {
    Maker maker;
    {
        std::lock_guard lock(makers().mutex);
        // Copied so that the call below runs unlocked: a maker that used this class itself would
        // otherwise lock the non-recursive mutex twice.
        maker = makers().*which;
    }
    return maker ? maker(args...) : nullptr;
}

} // namespace

void ZTMSignInDialogMakers::setCustomMaker(CustomMaker maker) {
    std::lock_guard lock(makers().mutex);
    makers().custom = std::move(maker);
}

void ZTMSignInDialogMakers::setStandardMaker(StandardMaker maker) {
    std::lock_guard lock(makers().mutex);
    makers().standard = std::move(maker);
}

void ZTMSignInDialogMakers::setAlertStyleMaker(AlertStyleMaker maker) {
    std::lock_guard lock(makers().mutex);
    makers().alertStyle = std::move(maker);
}

void ZTMSignInDialogMakers::setDefaultMakers(CustomMaker custom, StandardMaker standard,
                                             AlertStyleMaker alertStyle) {
    // One lock spans all three checks, so no other thread can install a maker between a test and
    // its assignment.
    std::lock_guard lock(makers().mutex);
    if (!makers().custom)
        makers().custom = std::move(custom);
    if (!makers().standard)
        makers().standard = std::move(standard);
    if (!makers().alertStyle)
        makers().alertStyle = std::move(alertStyle);
}

ZTMSignInDialogRef ZTMSignInDialogMakers::makeCustom(const ZTMCustomDialogConfiguration &configuration) {
    return callMaker(&Makers::custom, configuration);
}

ZTMSignInDialogRef ZTMSignInDialogMakers::makeStandard(const ZTMStandardDialogConfiguration &configuration) {
    return callMaker(&Makers::standard, configuration);
}

ZTMSignInDialogRef ZTMSignInDialogMakers::makeAlertStyle() { return callMaker(&Makers::alertStyle); }
