// A generated label table (xqadv140 rows of 40 labels over the VRC path
// 6.1 a, 6.0 a, 5.0 a and one VRC outside it) and 1,000 search requests,
// with the row the labels peer's phase table (labels_peer.py dbchoose)
// places for each: what the label-search tests hold the search to, behind
// the test engine and behind the real engine alike.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "test/support/kse_test.h"

namespace ltsdraw {

struct Row {
  std::string code;
  int32_t context, height, length;
  std::string vrc;  // version 4, release 2, customer 4 characters
  std::string text;
  int32_t expiry;
};
struct Request {
  std::string code;
  int32_t context, h, w, flags;
};
// The peer's choice: "-" when nothing is placed, else the output's bytes
// in hex.
struct Choice {
  std::string text_hex;
  int32_t height, length;
};
struct Draw {
  std::vector<Row> rows;  // per label in the order of index 4
  std::vector<Request> requests;
  std::vector<Choice> choices;
  std::string error;  // the peer's failure
};

inline const char* const kPath[] = {"6.1 a     ", "6.0 a     ", "5.0 a     "};
inline constexpr int kOutputWidth = 80;

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
  return out;
}

// line_shift: where the line mode sits in the label flags.
inline Draw draw(uint32_t seed, int line_shift) {
  Draw d;
  std::mt19937 rng(seed);
  const char* vrcs[] = {kPath[0], kPath[1], kPath[2], "7.7 q     "};
  const int contexts[] = {1, 10, 5, 7};
  std::uniform_int_distribution<int> nrows(0, 14), hgt(1, 3), len(1, 70), vrc(0, 3), expi(0, 5), tl(0, 24), ch(0, 30),
      ctx(0, 3), flags(0, 15), same(0, 2), pick(0, 39);
  std::string json = "{\"path\":[\"6.1 a     \",\"6.0 a     \",\"5.0 a     \"],\"out_width\":" +
                     std::to_string(kOutputWidth) + ",\"labels\":{";
  std::vector<int> label_context;
  for (int k = 0; k < 40; ++k) {
    const std::string code = "lab" + std::to_string(k);
    const int context = contexts[ctx(rng)];
    label_context.push_back(context);
    json += (k ? "," : "") + std::string("\"") + code + "\":[";
    // Index 1 is unique (one row per size and VRC); some rows share a size.
    std::map<std::tuple<int, int, std::string>, Row> rows;
    int h = 1, l = 1;
    for (int r = nrows(rng); r > 0; --r) {
      if (same(rng) != 0) h = hgt(rng), l = len(rng) % 2 ? 1 + len(rng) % 20 : len(rng);
      const char* v = vrcs[vrc(rng)];
      std::string text;
      for (int n = tl(rng); n > 0; --n) {
        const int c = ch(rng);
        text += c == 0 ? '%' : c == 1 ? ' ' : static_cast<char>('a' + c % 26);
      }
      const int e = expi(rng) == 0 ? 1 : 2;
      rows[{h, l, v}] = {code, context, h, l, v, text, e};
    }
    for (const auto& [key, row] : rows) {
      d.rows.push_back(row);
      json += std::string(json.back() == '[' ? "" : ",") + "[" + std::to_string(row.height) + "," +
              std::to_string(row.length) + ",\"" + row.vrc + "\",\"" + hex(row.text) + "\"," +
              std::to_string(row.expiry) + "]";
    }
    json += "]";
  }
  json += "},\"requests\":[";
  for (int i = 0; i < 1000; ++i) {
    // Small spaces half the time, so that the later phases have work.
    const int label = pick(rng);
    Request q{"lab" + std::to_string(label), label_context[static_cast<size_t>(label)], i % 2 ? 1 : hgt(rng),
              i % 3 ? 1 + len(rng) % 12 : len(rng), flags(rng) & 3};
    if (i % 4 == 0) q.flags |= (1 + i % 3) << line_shift;
    d.requests.push_back(q);
    json += (i ? "," : "") + std::string("{\"label\":\"") + q.code + "\",\"context\":" + std::to_string(q.context) +
            ",\"h\":" + std::to_string(q.h) + ",\"w\":" + std::to_string(q.w) + ",\"flags\":" + std::to_string(q.flags) +
            "}";
  }
  json += "]}";
  ksetest::RunResult r = ksetest::run_program(
      {"python3", std::string(KSE_SOURCE_DIR) + "/test/peers/labels/labels_peer.py", "dbchoose"}, {.input = json});
  if (r.status != 0) {
    d.error = "labels peer failed: " + r.err;
    return d;
  }
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Choice c{};
    fields >> c.text_hex >> c.height >> c.length;
    d.choices.push_back(c);
  }
  if (d.choices.size() != d.requests.size()) d.error = "labels peer gave " + std::to_string(d.choices.size()) + " lines";
  return d;
}

}  // namespace ltsdraw
