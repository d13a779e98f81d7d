// The demo's road through the history push agent, step by step, each step printed and checked.
#pragma once

namespace hallowick_demo {

// Runs the road in the current device root (prepared, on the real clock); 0 when every step gave
// what it should, 1 otherwise.
int runRoad();

} // namespace hallowick_demo
