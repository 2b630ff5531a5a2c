// Linked into every test program: the allocator keeps its pools for the
// life of the process and several modules keep process-wide tables, so
// leak reports at exit say nothing about faults; other sanitizer checks stay on.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
