extern "C" __attribute__((visibility("default"))) int ModuleProbeAnswer() { return 42; }
