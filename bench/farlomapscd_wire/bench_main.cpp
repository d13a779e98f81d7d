/*
 * Runs the three wire benchmarks in turn; the exit status stays 0 even when one prints a mismatch
 * instead of a ratio.
 */
#include "benches.h"

int main() {
    wire_bench::codedStream();
    wire_bench::wholeMessages();
    wire_bench::compression();
    return 0;
}
