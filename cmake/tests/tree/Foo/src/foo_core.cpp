// Returns the constant 3, reading and changing no state.
int fooValue() { return 3; }
