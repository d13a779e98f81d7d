/* Declares a function without arguments whose definition returns 1. */
int baseValue();
