// Returns the constant 2, distinct from baseValue's 1 and fooValue's 3.
int baseTestingValue() { return 2; }
