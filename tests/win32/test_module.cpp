// Loaded by the library-map tests through LoadLibraryA.
extern "C" __attribute__((visibility("default"))) int testModuleTwice(int value) { return 2 * value; }
