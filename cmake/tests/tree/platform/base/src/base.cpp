// Returns the constant 1, reading and changing no state.
int baseValue() { return 1; }
