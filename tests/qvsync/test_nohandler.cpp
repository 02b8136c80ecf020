// A library that loads but exports no error handler.
extern "C" __attribute__((visibility("default"))) int testNoHandler() { return 1; }
