// The bucket rule of the engine's hashes and recyclers.
#include <cstdint>

#include "db/lib/sql/Templates/sql_templates.h"

namespace {

// The sizes sql_bucket_count picks from. They must stay in ascending order, since the first one
// large enough is taken.
const int32_t kPrimes[27] = {13,       23,       47,       97,       193,       383,       769,
                             1531,     3067,     6143,     12289,    24571,     49157,     98299,
                             196613,   393209,   786433,   1572869,  3145721,   6291449,   12582917,
                             25165813, 50331653, 100663291, 201326611, 402653189, 805306357};

}  // namespace

int sql_bucket_count(int n) {
  // Doubled in 64 bits, as INT32_MAX would overflow an int; a zero or negative n ends at 13.
  int64_t wanted = 2 * static_cast<int64_t>(n);
  for (int32_t p : kPrimes)
    if (p >= wanted) return p;
  return kPrimes[26];
}
