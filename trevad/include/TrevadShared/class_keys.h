// The class-key step (a new key-bag generation, then the volume marked rewrapped) and the keychain
// check that ends the roll of the keychain's class keys and stops the generation.
#pragma once

#include <TrevadShared/context.h>

namespace trevad {

// Run by a pass while status bit 18 is clear.
void rollClassKeys(TrevadContext &context);
// True when the keychain roll is complete (and the generation then stopped).
bool roll_keychain(TrevadContext &context);

} // namespace trevad
