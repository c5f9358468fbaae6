extern "C" __attribute__((visibility("default"))) int ModuleProbeAnswer() { return 42; }

// Counts its calls, so that a test sees whether a second load starts the library afresh.
extern "C" __attribute__((visibility("default"))) int ModuleProbeNextCount() {
  static int count = 0;
  return ++count;
}
