/* Declares a function without arguments whose definition returns 3. */
int fooValue();
