#pragma once

namespace wire_bench {

// Each prints its one "bench <name>: ratio ..." line.
void codedStream();
void wholeMessages();
void compression();

} // namespace wire_bench
