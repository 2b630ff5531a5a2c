// A library for the shared-library tests: built twice, with different
// values, so that a test sees which copy was loaded.
extern "C" int probe_value() { return PROBE_VALUE; }
