// Label resolution from index and dump files that the labels peer writes
// from the format tables: every label found with the peer's variant for a
// table of request cases, absent keys with their defaults, the structural
// edge cases, truncated and mutated files, and the dump files read once per
// VRC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/labels/al_lts_int.h"
#include "general/lib/al_1/labels/al_lts_lkpk.h"
#include "general/lib/al_1/labels/al_pvrc.h"
#include "general/lib/al_1/labels/test/labels_peer.h"
#include "general/lib/al_1/test/install_fixture.h"

namespace lts_index_test {

namespace {

using ltstest::hex;
using ltstest::run_peer;
using ltstest::unhex;

constexpr int kOut = 40;      // output width
constexpr int kDefault = 12;  // default width

// A label as the peer gets it. Its variants are kept as finished JSON, because the test passes
// them on and does not read them back.
struct Label {
  std::string code;
  int context;
  bool multi;
  std::string variants_json;
};

// One request. def must be exactly kDefault characters long, as resolve() joins the defaults
// without padding them.
struct Case {
  int label;  // index into the labels, or -1 for an absent code
  std::string code;
  int context;
  int h, w, flags;
  std::string def;
};

// Random labels: one-line ones with 1..5 variants of distinct lengths,
// multi-line ones with 1..6 variants of 1..3 lines, their texts spread over
// the VRCs.
std::vector<Label> make_labels(std::mt19937& rng, int count, int vrcs) {
  std::uniform_int_distribution<int> len(1, 17), ch(0, 63), ctx(0, 255), nv(1, 5), tl(1, 30), vrc(0, vrcs - 1),
      lines(1, 3), pref(0, 9), coin(0, 1);
  // Exactly 64 characters, which the range 0 to 63 of ch relies on; a shorter alphabet would be
  // read past its end.
  const char* alpha = "abcdefghijklmnopqrstu0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZvwxyz.";
  // A label is identified by its code together with its context. A pair drawn twice is thrown away
  // and drawn again, so each request has one possible answer.
  std::set<std::pair<std::string, int>> seen;
  std::vector<Label> out;
  while (static_cast<int>(out.size()) < count) {
    Label l;
    for (int n = len(rng); n > 0; --n) l.code += alpha[ch(rng)];
    l.context = ctx(rng);
    if (!seen.insert({l.code, l.context}).second) continue;
    l.multi = coin(rng);
    std::ostringstream v;
    v << "[";
    // The widths already used by a one-line label. Two variants of equal length would leave open
    // which one fits best. With at most 5 variants and 30 widths a free one is always found.
    std::set<int> lengths;
    // One more than the draw for a multi-line label, so it has 2 to 6 variants, and a one-line
    // label 1 to 5.
    int n = l.multi ? nv(rng) + 1 : nv(rng);
    for (int k = 0; k < n; ++k) {
      std::string text;
      int h = l.multi ? lines(rng) : 1, widest = 0;
      for (int line = 0; line < h; ++line) {
        int w = tl(rng);
        if (!l.multi) {
          while (lengths.count(w)) w = tl(rng);
          lengths.insert(w);
        }
        std::string part;
        for (int c = 0; c < w; ++c) part += alpha[ch(rng)];
        // The newline stands between lines, with none after the last, so the number of lines is
        // the newlines plus one.
        if (line) text += "\n";
        text += part;
        // The length of a variant is that of its widest line, not of the text: lines of 4 and 9
        // characters give height 2 and length 9, while the text has 14 bytes.
        widest = std::max(widest, w);
      }
      // The text goes out as hex digits, so its newlines need no escaping in the JSON.
      v << (k ? "," : "") << "{\"h\":" << h << ",\"l\":" << widest << ",\"pref\":" << pref(rng) << ",\"vrc\":" << vrc(rng)
        << ",\"text\":\"" << hex(text) << "\"}";
    }
    v << "]";
    l.variants_json = v.str();
    out.push_back(l);
  }
  return out;
}

std::string default_text(int i) {
  // Each case gets a text of its own, such as "dflt7" and seven blanks, so a default given to the
  // wrong label shows up in the comparison.
  std::string d = "dflt" + std::to_string(i);
  d.resize(kDefault, ' ');
  return d;
}

// The peer's description of an index file and its request cases.
std::string describe(const std::string& dir, const std::vector<Label>& labels, const std::vector<Case>& cases,
                     const std::string& extra) {
  std::ostringstream j;
  // The index is named after version 6.1 and release a, which resolve() asks for. A variant's vrc
  // is a position in the list vrcs. extra is put in the middle of the object, so it has to begin
  // with a comma when it is not empty.
  j << "{\"labeldir\":\"" << dir << "\",\"index_name\":\"6.1_a\",\"vrcs\":[\"6.1_a\",\"6.0_a\",\"base_x_KK\"],"
    << "\"out_width\":" << kOut << extra << ",\"labels\":[";
  for (size_t i = 0; i < labels.size(); ++i)
    j << (i ? "," : "") << "{\"code\":\"" << hex(labels[i].code) << "\",\"context\":" << labels[i].context
      << ",\"kind\":\"" << (labels[i].multi ? "multi" : "one") << "\",\"variants\":" << labels[i].variants_json << "}";
  j << "],\"cases\":[";
  for (size_t i = 0; i < cases.size(); ++i)
    j << (i ? "," : "") << "{\"code\":\"" << hex(cases[i].code) << "\",\"context\":" << cases[i].context
      << ",\"h\":" << cases[i].h << ",\"w\":" << cases[i].w << ",\"flags\":" << cases[i].flags << ",\"default\":\""
      << hex(cases[i].def) << "\"}";
  j << "]}";
  return j.str();
}

// What the peer expects for one case: the whole output field with its padding, then the height and
// length.
struct Expect {
  std::string text;
  int h, l;
};

// Writes label files into an installation of its own through the peer, resolves requests against
// them and compares the two. The usual order is make_labels, make_cases, write, resolve and check.
class LabelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a package combination the path comes from the version in the request, and a request
    // with version "?" has to fail.
    unsetenv("PACKAGE_COMB");
    al_pvrc_forget();
  }

  // The label directory of a package (its "versions" file written).
  std::string package_dir(const std::string& package) {
    std::string dir = "lib/labels/" + package + "/2.2.5";
    ksetest::make_dirs(inst.path(dir));
    // The file has to exist for a package to be served: the test of failing requests asks for a
    // package without one and gets 255.
    inst.write("lib/labels/" + package + "/versions", std::string(62, '\x05'));
    return inst.path(dir);
  }

  // Writes the files of several packages in one run of the peer; per
  // package the peer's summary and its expectations of the cases.
  struct File {
    std::string package;
    std::vector<Label> labels;
    std::vector<Case> cases;
    std::string extra;
    // The peer's line that starts with "nodes "; the tests read the list after "widths " from it.
    std::string summary;
    std::vector<Expect> expect;
  };
  // All packages go through one run of the peer, so the interpreter starts once. The answer has
  // one summary line per package, followed by one line per case in the order sent. The function
  // returns void because the ASSERT macros need that.
  void write_all(std::vector<File>& files) {
    std::string json = "{\"batch\":[";
    for (size_t f = 0; f < files.size(); ++f)
      json += (f ? "," : "") + describe(package_dir(files[f].package), files[f].labels, files[f].cases, files[f].extra);
    json += "]}";
    std::vector<std::string> lines = run_peer("write", json);
    size_t at = 0;
    for (File& f : files) {
      ASSERT_LT(at, lines.size());
      // When the peer fails, run_peer puts its error text first, so this comparison prints the
      // reason.
      ASSERT_EQ(lines[at].rfind("nodes ", 0), 0u) << lines[at];
      f.summary = lines[at++];
      for (size_t i = 0; i < f.cases.size(); ++i) {
        ASSERT_LT(at, lines.size());
        // A line holds the text in hex, the height and the length. Hex keeps blanks and newlines
        // in the text from splitting the fields.
        std::istringstream in(lines[at++]);
        Expect e;
        std::string text;
        in >> text >> e.h >> e.l;
        e.text = unhex(text);
        f.expect.push_back(e);
      }
    }
  }

  // Writes one package's files; the peer's expectations of the cases.
  std::vector<Expect> write(const std::vector<Label>& labels, const std::vector<Case>& cases,
                            const std::string& extra = "", std::string* summary = nullptr) {
    std::vector<File> files = {{"tt", labels, cases, extra, "", {}}};
    write_all(files);
    if (summary) *summary = files[0].summary;
    return files[0].expect;
  }

  // Resolves the cases as one batch from the index files (by code or by
  // key); the result code.
  struct Batch {
    // The arrays that r points into. They must stay alive and unchanged in size as long as r is
    // used, because several tests alter r and call resolve_labels again themselves.
    std::vector<char> out, defs, codes, keys;
    std::vector<int32_t> heights, lengths, req_h, req_w, flags, contexts;
    LabelRequest r{};
  };
  int resolve(const std::vector<Case>& cases, bool by_key, Batch* b, int32_t source = 0,
              const char* package = "tt") {
    const int n = static_cast<int>(cases.size());
    // The '~' filling and the -1 values do not occur in a proper answer, so a field that was left
    // alone can be recognized.
    b->out.assign(static_cast<size_t>(n) * kOut, '~');
    b->heights.assign(static_cast<size_t>(n), -1);
    b->lengths.assign(static_cast<size_t>(n), -1);
    // Codes lie in blank padded fields of 20; make_labels draws at most 17 characters.
    b->codes.assign(static_cast<size_t>(n) * 20, ' ');
    b->keys.assign(static_cast<size_t>(n) * 30, ' ');
    for (int i = 0; i < n; ++i) {
      // The defaults and the request arrays are appended to, while the outputs are set anew, so
      // one Batch takes one call of resolve().
      b->defs.insert(b->defs.end(), cases[i].def.begin(), cases[i].def.end());
      memcpy(&b->codes[static_cast<size_t>(i) * 20], cases[i].code.data(), cases[i].code.size());
      if (by_key) {  // (the fault runs resolve thousands of batches by code)
        char key[LOOKUPKEY_SIZE];
        lookupkey_hash(cases[i].code.c_str(), cases[i].context, key);
        // Copied without the terminator, so the rest of the 30 bytes stays blank.
        memcpy(&b->keys[static_cast<size_t>(i) * 30], key, strlen(key));
      }
      b->req_h.push_back(cases[i].h);
      b->req_w.push_back(cases[i].w);
      b->flags.push_back(cases[i].flags);
      b->contexts.push_back(cases[i].context);
    }
    // The pointers are taken after the loop, because the vectors may move their storage while they
    // grow.
    LabelRequest& r = b->r;
    memcpy(r.language, "2", 2);
    // Copies two letters and the terminator, so package names in these tests have exactly two
    // characters.
    memcpy(r.package, package, 3);
    memcpy(r.version, "6.1", 4);
    memcpy(r.release, "a", 2);
    memcpy(r.customer, "", 1);
    r.flags = source;
    r.count = n;
    r.output_width = kOut;
    r.output_texts = b->out.data();
    r.output_heights = b->heights.data();
    r.output_lengths = b->lengths.data();
    r.default_width = kDefault;
    r.default_texts = b->defs.data();
    r.requested_heights = b->req_h.data();
    r.requested_lengths = b->req_w.data();
    r.label_flags = b->flags.data();
    // The request is zeroed at the start, so the form that is not chosen keeps width 0 and null
    // pointers.
    if (by_key) {
      r.key_width = 30;
      r.keys = b->keys.data();
    } else {
      r.code_width = 20;
      r.codes = b->codes.data();
      r.context_codes = b->contexts.data();
    }
    return resolve_labels(&r);
  }

  void check(const std::vector<Case>& cases, const std::vector<Expect>& expect, const Batch& b,
             const std::string& what) {
    // The second bound matters when write_all stopped early: the test has failed by then, and
    // there are fewer expectations than cases.
    for (size_t i = 0; i < cases.size() && i < expect.size(); ++i) {
      // Compares the full field, so wrong padding behind a right text is found too.
      std::string got(&b.out[i * kOut], kOut);
      EXPECT_EQ(got, expect[i].text) << what << " case " << i << " code " << cases[i].code << " h " << cases[i].h
                                     << " w " << cases[i].w << " flags " << cases[i].flags;
      EXPECT_EQ(b.heights[i], expect[i].h) << what << " case " << i;
      EXPECT_EQ(b.lengths[i], expect[i].l) << what << " case " << i;
    }
  }

  al_test::Installation inst;
};

// The request cases: every label under several spaces, flags and line
// modes, and absent codes.
std::vector<Case> make_cases(const std::vector<Label>& labels, std::mt19937& rng, int absent) {
  // Pairs of height and width, from a single character to spaces larger than the output field, so
  // that variants fit exactly, loosely or not at all.
  const int spaces[][2] = {{1, 1}, {1, 10}, {1, 40}, {2, 8}, {3, 30}, {1, 20}, {3, 5}, {2, 70}};
  // flag covers the four settings of the two lowest bits; mode is the line number, and 0 asks for
  // the whole text.
  std::uniform_int_distribution<int> pick(0, 7), flag(0, 3), mode(0, 3);
  std::vector<Case> cases;
  for (size_t i = 0; i < labels.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const int* s = spaces[pick(rng)];
      cases.push_back({static_cast<int>(i), labels[i].code, labels[i].context, s[0], s[1],
                       flag(rng) | mode(rng) << LTS_LINE_SHIFT, default_text(static_cast<int>(cases.size()))});
    }
  }
  std::uniform_int_distribution<int> ch('a', 'z');
  for (int k = 0; k < absent; ++k) {
    // Twelve characters, no longer than a real code may be, so the search gets as far as the index
    // before it finds nothing.
    std::string code = "absent";
    for (int n = 0; n < 6; ++n) code += static_cast<char>(ch(rng));
    cases.push_back({-1, code, k % 7, 1, 30, 3, default_text(static_cast<int>(cases.size()))});
  }
  return cases;
}

TEST_F(LabelFiles, EveryLabelIsFoundWithThePeersVariant) {
  std::mt19937 rng(4711);
  std::set<int> widths;
  std::vector<File> files;
  for (int file = 0; file < 6; ++file) {
    std::vector<Label> labels = make_labels(rng, 40 + 30 * file, 3);
    std::vector<Case> cases = make_cases(labels, rng, 40);
    // Several layouts: larger headers, an unknown section, larger items,
    // other section orders.
    std::string extra;
    // Files 3 and 5 get the larger headers, file 4 the larger items and the other section order,
    // file 1 both, and files 0 and 2 neither. A reader that took the sizes as fixed would pass the
    // last two alone.
    if (file % 2) extra += ",\"header_size\":40,\"section_header_size\":16,\"extra_section\":true";
    if (file % 3 == 1)
      extra += ",\"item_sizes\":{\"idxh\":26,\"lkph\":12,\"llbh\":9,\"hlbh\":12},\"order\":"
               "[\"hlbh\",\"llbh\",\"lkpd\",\"lkph\",\"idxd\",\"idxh\",\"vrcd\",\"vrch\"]";
    extra += ",\"seed\":" + std::to_string(file);
    files.push_back({"p" + std::to_string(file), labels, cases, extra, "", {}});
  }
  write_all(files);
  for (const File& f : files) {
    // The 7 is the length of "widths "; the comma-separated slot widths behind it are collected
    // over the six files.
    std::istringstream in(f.summary.substr(f.summary.find("widths ") + 7));
    for (std::string w; std::getline(in, w, ',');) widths.insert(std::stoi(w));
    // A code with its context and the key made from them must lead to the same label, so both runs
    // are checked against one list.
    for (bool by_key : {false, true}) {
      Batch b;
      EXPECT_EQ(resolve(f.cases, by_key, &b, 0, f.package.c_str()), 0) << f.summary;
      check(f.cases, f.expect, b, f.summary + (by_key ? " by key" : " by code"));
    }
  }
  // Makes sure that the random files did exercise the reading of slots at several bit widths.
  EXPECT_GE(widths.size(), 8u);
}

TEST_F(LabelFiles, EverySlotWidthFromOneToThirtyTwo) {
  std::mt19937 rng(17);
  std::vector<File> files;
  // One file per width, with the smallest and largest width set to the same value. The package
  // name takes its second letter from the string by position: 1 gives "wa", 26 "wz", 27 "w0" and
  // 32 "w5".
  for (int width = 1; width <= 32; ++width) {
    // One label for the narrow widths (its slot holds 1), a few otherwise.
    std::vector<Label> labels = make_labels(rng, width < 3 ? 1 : 12, 3);
    std::vector<Case> cases = make_cases(labels, rng, 5);
    files.push_back({"w" + std::string(1, "0abcdefghijklmnopqrstuvwxyz012345678"[width]), labels, cases,
                     ",\"min_width\":" + std::to_string(width) + ",\"max_width\":" + std::to_string(width), "", {}});
  }
  write_all(files);
  for (size_t k = 0; k < files.size(); ++k) {
    const File& f = files[k];
    // File k was written with width k + 1; the summary confirms that the peer kept to it.
    EXPECT_NE(f.summary.find("widths " + std::to_string(k + 1)), std::string::npos) << f.summary;
    Batch b;
    EXPECT_EQ(resolve(f.cases, false, &b, 0, f.package.c_str()), 0);
    check(f.cases, f.expect, b, f.summary);
  }
}

TEST_F(LabelFiles, TwoLabelsOfOneVrcCostOneOpeningOfItsDumpFile) {
  std::mt19937 rng(3);
  // One VRC for both labels, so their texts lie in a single dump file.
  std::vector<Label> labels = make_labels(rng, 2, 1);
  std::vector<Case> cases;
  for (int i = 0; i < 2; ++i) cases.push_back({i, labels[i].code, labels[i].context, 3, 70, 3, default_text(i)});
  std::vector<Expect> expect = write(labels, cases);
  // The counter runs on through the whole process, so the difference counts and not its value.
  const int64_t before = al_lts_idx_dump_opens();
  Batch b;
  EXPECT_EQ(resolve(cases, false, &b), 0);
  check(cases, expect, b, "one VRC");
  EXPECT_EQ(al_lts_idx_dump_opens() - before, 1);
}

TEST_F(LabelFiles, OneLineVariantsAtTheirEdges) {
  // One variant of length 10 ("abcdefghij"): space 5 finds it only with
  // allow-longer; line mode 2 of a one-line label gives spaces and 0.
  std::vector<Label> labels = {
      {"one", 5, false, "[{\"l\":10,\"vrc\":1,\"text\":\"" + hex("abcdefghij") + "\"}]"}};
  std::vector<Case> cases = {
      {0, "one", 5, 1, 5, 0, default_text(0)},
      {0, "one", 5, 1, 5, LTS_ALLOW_LONGER, default_text(1)},
      {0, "one", 5, 1, 10, 2 << LTS_LINE_SHIFT, default_text(2)},
      {0, "one", 5, 1, 10, 1 << LTS_LINE_SHIFT, default_text(3)},
  };
  std::vector<Expect> expect = write(labels, cases);
  Batch b;
  EXPECT_EQ(resolve(cases, false, &b), 0);
  check(cases, expect, b, "edges");
  // The variant is 10 long and the space 5: without the flag the label gets its default, with it
  // the full text.
  EXPECT_EQ(std::string(&b.out[0], kDefault), default_text(0));
  EXPECT_EQ(std::string(&b.out[kOut], 10), "abcdefghij");
  // A line that does not exist is an answer of its own, blanks and length 0, and not a reason to
  // use the default.
  EXPECT_EQ(std::string(&b.out[2 * kOut], kOut), std::string(kOut, ' '));
  EXPECT_EQ(b.lengths[2], 0);
  EXPECT_EQ(b.lengths[3], 10);
}

// Sections of an index file as the tests mutate it: data offset, item
// size and data size by tag.
struct SectionAt {
  // All three stay 0 when the tag does not occur.
  size_t offset = 0;
  size_t item_size = 0;
  size_t size = 0;
};
// Walks the section headers and adds up the data sizes, because the data areas follow the headers
// in the same order. Bytes 2, 3 and 4 of the file give the header size, the number of sections and
// the size of a section header; with 40, 8 and 16 the data begins at 40 + 8 * 16 = 168.
SectionAt find_section(const std::string& file, const std::string& tag) {
  // Without the cast a byte from 0x80 up could become negative and spoil the sums.
  auto u8 = [&](size_t at) { return static_cast<unsigned char>(file[at]); };
  auto be = [&](size_t at, int n) {
    size_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | u8(at + static_cast<size_t>(k));
    return v;
  };
  size_t header = u8(2), count = u8(3), sh = u8(4);
  size_t data = header + count * sh;
  for (size_t i = 0; i < count; ++i) {
    size_t at = header + i * sh;
    // A section header has its tag in the first four bytes, the item size in two bytes at 8 and
    // the data size in four bytes at 10, high byte first.
    SectionAt s{data, be(at + 8, 2), be(at + 10, 4)};
    if (file.compare(at, 4, tag) == 0) return s;
    data += s.size;
  }
  return {};
}

// Keeps one good set of files with its cases and expectations. Each test writes a changed copy
// over the index or a dump file and resolves the same cases again.
class LabelFileFaults : public LabelFiles {
 protected:
  void SetUp() override {
    LabelFiles::SetUp();
    std::mt19937 rng(555);
    labels = make_labels(rng, 60, 3);
    cases = make_cases(labels, rng, 10);
    expect = write(labels, cases);
    idx_path = inst.path("lib/labels/tt/2.2.5/6.1_a.idx");
    idx = ksetest::read_file(idx_path);
    ASSERT_FALSE(idx.empty());
  }
  // Number of cases that got their default text; the result code.
  int resolve_count_defaults(int* defaults, int* other = nullptr) {
    Batch b;
    int r = resolve(cases, false, &b);
    *defaults = 0;
    if (other) *other = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      std::string got(&b.out[i * kOut], kOut);
      std::string def = cases[i].def + std::string(kOut - kDefault, ' ');
      // A default counts when the whole field is the case's own default and the height was set to
      // 1. If the caller asks for other, it gets the number of texts that are neither this nor the
      // expected one.
      if (got == def && b.heights[i] == 1) {
        ++*defaults;
      } else if (other && got != expect[i].text) {
        ++*other;
      }
    }
    return r;
  }
  // The number of defaults with the unchanged files: the absent codes and the labels that have no
  // variant for their space.
  int expected_defaults() const {
    int n = 0;
    for (size_t i = 0; i < cases.size(); ++i)
      if (expect[i].text == cases[i].def + std::string(kOut - kDefault, ' ')) ++n;
    return n;
  }

  std::vector<Label> labels;
  std::vector<Case> cases;
  std::vector<Expect> expect;
  // The unchanged bytes, from which each altered file is made, so changes do not add up.
  std::string idx_path, idx;
};

TEST_F(LabelFileFaults, AbsentKeysGetTheirDefaults) {
  const int base = expected_defaults();
  ASSERT_GT(base, 0);
  int defaults = 0;
  // First shows that the unchanged files give exactly the expected defaults, so a higher number
  // later comes from the mutation.
  ASSERT_EQ(resolve_count_defaults(&defaults), 0);
  ASSERT_EQ(defaults, base);
  SectionAt idxh = find_section(idx, "idxh"), idxd = find_section(idx, "idxd"), lkph = find_section(idx, "lkph");
  ASSERT_GT(idxh.size, 0u);
  struct Mutation {
    const char* name;
    void (*apply)(std::string& f, const SectionAt& idxh, const SectionAt& idxd, const SectionAt& lkph);
  };
  const Mutation mutations[] = {
      // Every root slot empty: no label is found, without a failure.
      {"empty root slots",
       [](std::string& f, const SectionAt& idxh, const SectionAt& idxd, const SectionAt&) {
         // Reads from the root's header item where its slots begin (bytes 0 to 3), how many there
         // are (5 to 8) and how many bits each takes (9). The slots are packed: 5 slots of 3 bits
         // are 15 bits, which round up to 2 bytes to clear.
         size_t offset = 0, slots = 0, width = 0;
         for (int k = 0; k < 4; ++k) offset = offset << 8 | static_cast<unsigned char>(f[idxh.offset + k]);
         for (int k = 5; k < 9; ++k) slots = slots << 8 | static_cast<unsigned char>(f[idxh.offset + k]);
         width = static_cast<unsigned char>(f[idxh.offset + 9]);
         for (size_t b = 0; b < (slots * width + 7) / 8; ++b) f[idxd.offset + offset + b] = 0;
       }},
      // The root's leaf count 0: its leaves lie past the count.
      {"root leaves past the count",
       [](std::string& f, const SectionAt& idxh, const SectionAt&, const SectionAt&) {
         // Bytes 18 to 21 of the same item hold the leaf count.
         for (int k = 18; k < 22; ++k) f[idxh.offset + k] = 0;
       }},
      // The first label's compact key one byte longer: the pieces no longer
      // use it exactly.
      {"compact key longer",
       [](std::string& f, const SectionAt&, const SectionAt&, const SectionAt& lkph) { ++f[lkph.offset + 4]; }},
      // ... or one byte shorter.
      {"compact key shorter",
       [](std::string& f, const SectionAt&, const SectionAt&, const SectionAt& lkph) { --f[lkph.offset + 4]; }},
  };
  for (const Mutation& m : mutations) {
    std::string f = idx;
    m.apply(f, idxh, idxd, lkph);
    ASSERT_TRUE(ksetest::write_file(idx_path, f));
    int other = 0;
    // A key that is not found is a normal outcome, so the batch still gives 0. More defaults than
    // before show that the mutation took effect.
    EXPECT_EQ(resolve_count_defaults(&defaults, &other), 0) << m.name;
    EXPECT_GT(defaults, base) << m.name;
    EXPECT_EQ(other, 0) << m.name << ": a label got a text that is neither its own nor its default";
  }
}

TEST_F(LabelFileFaults, ACountBeyondItsSectionIsNotTrusted) {
  // 2026-12-18: a vrch item count far above the items its section holds sized
  // the per-VRC lists from the count, and the allocation size wrapped.
  const size_t header = static_cast<unsigned char>(idx[2]);
  const size_t count = static_cast<unsigned char>(idx[3]), sh = static_cast<unsigned char>(idx[4]);
  std::string f = idx;
  for (size_t i = 0; i < count; ++i) {
    size_t at = header + i * sh;
    if (f.compare(at, 4, "vrch") != 0) continue;
    // Writes 20 00 00 01, high byte first, which is a count of 536870913 items; the data size in
    // the header stays as it was.
    f[at + 4] = '\x20';
    f[at + 5] = f[at + 6] = '\0';
    f[at + 7] = '\x01';
  }
  ASSERT_TRUE(ksetest::write_file(idx_path, f));
  Batch b;
  // The labels need just the items that are really there, so the batch must succeed with the same
  // texts as before.
  EXPECT_EQ(resolve(cases, false, &b), 0);
  check(cases, expect, b, "vrch count 0x20000001");
}

TEST_F(LabelFileFaults, EveryTruncationGivesDefaultsAnd255) {
  // Includes the empty file. A label whose own data lies before the cut must get its default as
  // well, since a shortened index fails as a whole.
  for (size_t n = 0; n < idx.size(); ++n) {
    ASSERT_TRUE(ksetest::write_file(idx_path, idx.substr(0, n)));
    int defaults = 0;
    // Takes in what the failing runs write to stderr, which would otherwise fill the test output.
    testing::internal::CaptureStderr();
    int r = resolve_count_defaults(&defaults);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 255) << "cut at " << n;
    ASSERT_EQ(defaults, static_cast<int>(cases.size())) << "cut at " << n;
  }
  // A cut dump file fails the batch; the labels whose texts are missing get
  // their defaults, none a half-read text.
  ASSERT_TRUE(ksetest::write_file(idx_path, idx));
  // The dump file of one of the three VRCs; the other two stay whole.
  const std::string dump_path = inst.path("lib/labels/tt/2.2.5/6.0_a.lab");
  const std::string dump = ksetest::read_file(dump_path);
  int failed = 0;
  // Steps of 7 bytes keep the number of runs down and still cut at varying places within the
  // items.
  for (size_t n = 0; n < dump.size(); n += 7) {
    ASSERT_TRUE(ksetest::write_file(dump_path, dump.substr(0, n)));
    int defaults = 0, other = 0;
    int r = resolve_count_defaults(&defaults, &other);
    // A cut may leave the texts that the cases need untouched, so 0 is accepted too; an empty dump
    // file has to fail.
    ASSERT_TRUE(r == 0 || r == 255) << "dump cut at " << n;
    if (n == 0) {
      EXPECT_EQ(r, 255);
    }
    failed += r == 255;
    EXPECT_EQ(other, 0) << "dump cut at " << n;
  }
  // More than one, so cuts other than the empty file were noticed too.
  EXPECT_GT(failed, 1);
}

TEST_F(LabelFileFaults, MutatedFilesNeverReadOutsideABuffer) {
  // Random bytes changed anywhere in the index file: the sanitizers watch
  // every read; the batch gives 0 or 255 and every label a text.
  std::mt19937 rng(8080);
  std::uniform_int_distribution<size_t> at(0, idx.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255), count(1, 4), kind(0, 3);
  int failed = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 8000; ++i) {
    std::string f = idx;
    for (int k = count(rng); k > 0; --k) {
      size_t p = at(rng);
      // Besides a random byte there are a single flipped bit, which stays close to a valid value,
      // and the extremes 0xFF and 0, which make counts and offsets very large or empty.
      switch (kind(rng)) {
        case 0: f[p] = static_cast<char>(byte(rng)); break;
        case 1: f[p] = static_cast<char>(f[p] ^ (1 << (byte(rng) % 8))); break;
        case 2: f[p] = static_cast<char>(0xFF); break;
        default: f[p] = 0; break;
      }
    }
    ASSERT_TRUE(ksetest::write_file(idx_path, f));
    int defaults = 0;
    int r = resolve_count_defaults(&defaults);
    // The texts are not compared, because a changed byte can lead to another valid entry.
    ASSERT_TRUE(r == 0 || r == 255) << i;
    if (r == 255) ++failed;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(failed, 0);
}

bool debug_on() { return true; }

// The label debug switch on while it lives.
struct DebugSwitch {
  // The first member is the debug switch; the timer switch stays off.
  DebugSwitch() {
    AlLabelSwitches on{debug_on, nullptr};
    al_lts_set_switches(&on);
  }
  // Switching off in the destructor also works when an ASSERT leaves the test early, so the marks
  // do not reach later tests.
  ~DebugSwitch() { al_lts_set_switches(nullptr); }
};

TEST_F(LabelFiles, RequestsThatCannotBeServedKeepOrDefaultTheirOutputs) {
  std::mt19937 rng(12);
  std::vector<Label> labels = make_labels(rng, 3, 2);
  std::vector<Case> cases = make_cases(labels, rng, 0);
  std::vector<Expect> expect = write(labels, cases);
  {
    // An output narrower than the defaults: 255, nothing touched.
    Batch b;
    b.r.output_width = 0;
    const int n = static_cast<int>(cases.size());
    // This call fills in the request; its answers are wiped below, and the altered request then
    // goes to resolve_labels directly.
    resolve(cases, false, &b);
    std::fill(b.out.begin(), b.out.end(), '~');
    std::fill(b.heights.begin(), b.heights.end(), -1);
    // An output of 10 below a default of 12, a negative default width, and two negative widths
    // where the output is not the smaller one, so each condition is met on its own.
    const int widths[][2] = {{10, 12}, {10, -1}, {-5, -6}};
    for (const auto& w : widths) {
      b.r.output_width = w[0];
      b.r.default_width = w[1];
      EXPECT_EQ(resolve_labels(&b.r), 255) << w[0] << " " << w[1];
      EXPECT_EQ(std::string(b.out.begin(), b.out.end()), std::string(static_cast<size_t>(n) * kOut, '~'));
      EXPECT_EQ(b.heights, std::vector<int32_t>(static_cast<size_t>(n), -1));
    }
  }
  {
    // A skipped label keeps its output, height and length.
    std::vector<Case> skip = cases;
    skip[1].flags |= LTS_SKIP;
    Batch b;
    EXPECT_EQ(resolve(skip, false, &b), 0);
    // The label after the first is skipped while the first is still served, so the flag acts on
    // its own label and not on the batch.
    EXPECT_EQ(std::string(&b.out[kOut], kOut), std::string(kOut, '~'));
    EXPECT_EQ(b.heights[1], -1);
    EXPECT_EQ(b.lengths[1], -1);
    EXPECT_EQ(std::string(&b.out[0], kOut), expect[0].text);
  }
  struct Failure {
    const char* name;
    void (*change)(LabelRequest& r);
  };
  const Failure failures[] = {
      {"bad language character", [](LabelRequest& r) { r.language[0] = '#'; }},
      {"missing versions file", [](LabelRequest& r) { memcpy(r.package, "zz", 3); }},
      {"no index for any VRC of the path", [](LabelRequest& r) { memcpy(r.version, "9.9", 4); }},
      {"version ? without a package combination", [](LabelRequest& r) { memcpy(r.version, "?", 2); }},
      {"database without an engine", [](LabelRequest& r) { r.flags = LTS_SOURCE_DATABASE; }},
  };
  for (bool debug : {false, true}) {
    for (const Failure& f : failures) {
      Batch b;
      // A good run first, so that the request is complete and the change below is the single
      // reason for the failure.
      resolve(cases, false, &b);
      std::fill(b.out.begin(), b.out.end(), '~');
      f.change(b.r);
      // Held by pointer so that the switch can be left out; it goes off again at the end of each
      // round.
      std::unique_ptr<DebugSwitch> sw(debug ? new DebugSwitch : nullptr);
      EXPECT_EQ(resolve_labels(&b.r), 255) << f.name;
      for (size_t i = 0; i < cases.size(); ++i) {
        std::string want = cases[i].def + std::string(kOut - kDefault, ' ');
        // Under debug the first character of a default is replaced, not preceded, by the mark:
        // "dflt0" becomes "Fflt0" and the length stays 5.
        if (debug) want[0] = 'F';
        EXPECT_EQ(std::string(&b.out[i * kOut], kOut), want) << f.name;
        EXPECT_EQ(b.heights[i], 1) << f.name;
        EXPECT_EQ(b.lengths[i], static_cast<int32_t>(cases[i].def.find_last_not_of(' ') + 1)) << f.name;
      }
    }
  }
  {
    // Defaults only: 0, every label its default.
    Batch b;
    // Asking for defaults is not a failure, so the result is 0 where the cases above give the same
    // texts with 255.
    EXPECT_EQ(resolve(cases, false, &b, LTS_SOURCE_DEFAULTS), 0);
    EXPECT_EQ(std::string(&b.out[0], kDefault), cases[0].def);
  }
  {
    // Under the label debug switch texts from the index begin with "X".
    DebugSwitch sw;
    Batch b;
    EXPECT_EQ(resolve(cases, false, &b), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
      // The mark is worked out by comparing the expected text with the default before its first
      // character is overwritten. An index text of blanks thus comes out as "X" followed by
      // blanks.
      std::string want = expect[i].text;
      // A text read from a dump file is marked even when the line chosen
      // from it is empty.
      want[0] = want == cases[i].def + std::string(kOut - kDefault, ' ') ? 'F' : 'X';
      EXPECT_EQ(std::string(&b.out[i * kOut], kOut), want) << i;
    }
  }
}

TEST_F(LabelFiles, ALongTextIsCutAtTheWorkBufferForItsLines) {
  // Three lines of 120 characters: the third begins at byte 242 and is cut
  // at byte 280 when a line is chosen.
  std::string text = std::string(120, 'a') + "\n" + std::string(120, 'b') + "\n" + std::string(120, 'c');
  std::vector<Label> labels = {
      {"long", 1, true, "[{\"h\":3,\"l\":120,\"pref\":1,\"vrc\":0,\"text\":\"" + hex(text) + "\"}]"}};
  std::vector<Case> cases = {{0, "long", 1, 3, 120, 3 << LTS_LINE_SHIFT, default_text(0)},
                             {0, "long", 1, 3, 120, 0, default_text(1)}};
  std::vector<Expect> expect = write(labels, cases);
  Batch b;
  testing::internal::CaptureStderr();
  // Cutting a text is reported on stderr but does not fail the batch.
  EXPECT_EQ(resolve(cases, false, &b), 0);
  std::string err = testing::internal::GetCapturedStderr();
  check(cases, expect, b, "long text");
  // 280 - 242 leaves 38 bytes of the third line. That is less than the output width of 40, so two
  // blanks follow.
  EXPECT_EQ(b.lengths[0], 38);
  EXPECT_EQ(std::string(&b.out[0], kOut), std::string(38, 'c') + "  ");
  EXPECT_NE(err.find("cut to 280 bytes"), std::string::npos) << err;
}

// Names of the run timers that counted events.
std::set<std::string> timer_names;
// Stands in for printf when the timer list is printed. It takes the first argument as the timer's
// name if the format has a colon, and ignores other lines. The names go into a global set because
// the callback gets no object to put them in.
int collect(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* name = va_arg(args, const char*);
  va_end(args);
  if (std::strchr(format, ':') && name) timer_names.insert(name);
  return 0;
}
bool timers_on() { return true; }

TEST_F(LabelFiles, RunTimersMeasureThePhasesWhenOn) {
  std::mt19937 rng(77);
  std::vector<Label> labels = make_labels(rng, 8, 2);
  std::vector<Case> cases = make_cases(labels, rng, 2);
  write(labels, cases);
  // The second member switches the run timers on; the debug switch stays off, so the texts carry
  // no marks.
  AlLabelSwitches on{nullptr, timers_on};
  al_lts_set_switches(&on);
  Batch b;
  EXPECT_EQ(resolve(cases, false, &b), 0);
  // The timers go off before the list is printed; what they counted remains and can still be
  // listed.
  al_lts_set_switches(nullptr);
  // The set is global, so it is emptied before the names are collected.
  timer_names.clear();
  al_rtimer_print_list(collect);
  for (const char* name : {"resolve_labels", "OpenIndexFile", "ReadIdxdRootItem", "lookup.labels.in.idx",
                           "read.lkph.item", "read.lkpd.item", "compare.compact.part", "SelectLabelHeaderItem",
                           "read_labels_from_dump"})
    EXPECT_TRUE(timer_names.count(name)) << name;
}

}  // namespace

}  // namespace lts_index_test
