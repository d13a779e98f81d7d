/* Declares a function without arguments whose definition returns 2. */
int baseTestingValue();
