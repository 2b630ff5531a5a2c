// Record bodies that the trace test program writes and the tests expect
// back, in host order.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

struct KlatSample {
  int category;
  std::vector<unsigned char> body;
};

inline void klat_sample_put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
inline void klat_sample_put16(std::vector<unsigned char>& b, size_t at, uint16_t v) {
  std::memcpy(b.data() + at, &v, 2);
}

inline std::vector<KlatSample> klat_samples() {
  std::vector<KlatSample> out;
  // sess 0: clock, a 32-bit word, two 16-bit words, then text.
  std::vector<unsigned char> sess(28, 0);
  klat_sample_put16(sess, 0, 0);
  klat_sample_put32(sess, 4, 1700000000);
  klat_sample_put32(sess, 8, 250000000);
  klat_sample_put32(sess, 12, 0x01020304);
  klat_sample_put16(sess, 16, 0x0506);
  klat_sample_put16(sess, 18, 7);
  std::memcpy(sess.data() + 20, "session", 8);
  out.push_back({1, sess});
  // sql 8: fifteen words.
  std::vector<unsigned char> words(64, 0);
  klat_sample_put16(words, 0, 8);
  for (uint32_t i = 0; i < 15; ++i) klat_sample_put32(words, 4 + 4 * i, 0x10000000u * i + i);
  out.push_back({4, words});
  // sql 7: a subtype without listed fields keeps its bytes.
  std::vector<unsigned char> raw = {7, 0, 1, 2, 3, 4, 5, 6, 'x', 'y', 0};
  out.push_back({4, raw});
  // retry 1.
  std::vector<unsigned char> retry(24, 0xaa);
  klat_sample_put16(retry, 0, 1);
  klat_sample_put32(retry, 4, 11);
  klat_sample_put32(retry, 8, 12);
  klat_sample_put32(retry, 12, 13);
  klat_sample_put16(retry, 16, 14);
  klat_sample_put32(retry, 20, 0xfffffffe);
  out.push_back({2, retry});
  return out;
}
