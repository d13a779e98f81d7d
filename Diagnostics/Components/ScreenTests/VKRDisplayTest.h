// VKRDisplayTest: the display pattern test. On the operation's thread it fetches the images the
// server names ("testImages"), one after the other, then shows the display pattern screen on the
// main queue. A failed download ends the test with -2 and no screen; no images (or names that are
// not a list of at most kVKRMaximumTestImages texts) end it with -1, before any download.
//
// Invariants: a cancel before the screen exists stops the downloads before the next asset and
// leaves the record as it stood; the screen is made at most once.
#pragma once

#include "VKRTestViewOperation.h"

#include <cstddef>
#include <string>

namespace Diagnostics {

inline constexpr size_t kVKRMaximumTestImages = 100;

class VKRDisplayTest : public VKRTestViewOperation {
public:
    std::string className() const override { return "VKRDisplayTest"; }

protected:
    void run() override;

private:
    void endWithStatus(int status);
};

} // namespace Diagnostics
