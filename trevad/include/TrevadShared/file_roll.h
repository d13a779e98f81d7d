// The run-time file-key roll: chunk by chunk over the record types, as far as the lock state,
// power and free space allow, with one file's roll through the volume's key-roll control.
#pragma once

#include <TrevadShared/context.h>

#include <cstdint>

namespace trevad {

// One file: 0 rolled, 1 the condition is not met, otherwise an errno.
int roll_afile(TrevadContext &context, uint32_t fileID, int classIndex, bool rewrap);
// Types `from` to `to` (0-based), in file-key or rewrap mode.
void rollTypes(TrevadContext &context, int from, int to, bool rewrap);
// The file-key step of a pass.
void Roll_File_keys(TrevadContext &context);

} // namespace trevad
