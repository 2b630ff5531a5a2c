// The label built-ins called as the instruction loop calls them: their
// argument checks, and results equal to the label module's called directly,
// also on the index and dump files that the labels peer writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/labels/al_lts_lkpk.h"
#include "general/lib/al_1/labels/al_pvrc.h"
#include "general/lib/al_1/labels/test/labels_peer.h"
#include "logic/mir/mir/builtins/bi_keys.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace {

class BiLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : labels_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  kvmtest::Machine m;
};

TEST_F(BiLabels, LookupKeysEqualTheLabelModulesAndComeBack) {
  struct Case {
    const char* code;
    int32_t number;
  } cases[] = {{"ABC", 0}, {"ORDER.TITLE", 12345}, {"X", -1}, {"LONGLABELCODE17CH", 2147483647}};
  for (const Case& c : cases) {
    char want[LOOKUPKEY_SIZE] = {};
    ASSERT_EQ(lookupkey_hash(c.code, c.number, want), 0);
    Symbol* key = m.string_var("", 30);
    EXPECT_EQ(m.lval(m.call("lookupkey.hash", {c.code, c.number, key})), 0) << c.code;
    EXPECT_EQ(std::string(key->v.p, strnlen(key->v.p, 30)), want) << c.code;
    Symbol* code = m.string_var("", 18);
    Symbol* number = m.long_var("", 7);
    EXPECT_EQ(m.lval(m.call("lookupkey.unhash", {code, number, std::string(want)})), 0) << c.code;
    char want_code[LABELCODE_SIZE] = {};
    int want_number = 0;
    ASSERT_EQ(lookupkey_unhash(want_code, &want_number, want), 0);
    EXPECT_EQ(std::string(code->v.p, strnlen(code->v.p, 18)), want_code);
    EXPECT_EQ(std::string(want_code), c.code);
    EXPECT_EQ(m.lval(number), want_number);
  }
  // A key that does not decode leaves both outputs as they were.
  char code[LABELCODE_SIZE] = {};
  int n = 0;
  std::string bad;
  int status = 0;
  for (const std::string& k : {std::string(""), std::string("!"), std::string(29, 'z'), std::string(29, '~'), std::string(29, '0')}) {
    status = lookupkey_unhash(code, &n, k.c_str());
    if (status != 0) {
      bad = k;
      break;
    }
  }
  ASSERT_NE(status, 0);
  Symbol* out_code = m.string_var("", 18, "kept");
  Symbol* out_number = m.long_var("", 7);
  EXPECT_EQ(m.lval(m.call("lookupkey.unhash", {out_code, out_number, bad})), status);
  EXPECT_EQ(std::string(out_code->v.p, 4), "kept");
  EXPECT_EQ(m.lval(out_number), 7);
}

// The request of the defaults (flags 2): 14 arguments, the default texts
// taken; the same as resolve_labels on the same arrays.
TEST_F(BiLabels, ArgumentChecksAndTheDefaultsRequest) {
  const int32_t count = 3;
  auto arrays = [&](int32_t elements) {
    std::vector<Symbol*> a;
    a.push_back(m.string_array("", {elements, 12}));  // output texts
    a.push_back(m.long_array("", {elements}));        // output heights
    a.push_back(m.long_array("", {elements}));        // output lengths
    Symbol* defaults = m.string_array("", {elements, 12});
    for (int32_t i = 0; i < elements; ++i) std::memcpy(defaults->v.p + 12 * i, ("default " + std::to_string(i)).c_str(), 9);
    a.push_back(defaults);
    for (int j = 0; j < 3; ++j) {  // requested heights, lengths, label flags
      Symbol* l = m.long_array("", {elements});
      for (int32_t i = 0; i < elements; ++i) reinterpret_cast<int32_t*>(l->v.p)[i] = j == 0 ? 1 : j == 1 ? 12 : 0;
      a.push_back(l);
    }
    return a;
  };
  std::vector<Symbol*> a = arrays(count);
  Symbol* keys = m.string_array("", {count, 30});
  Symbol* contexts = m.long_array("", {count});
  auto call = [&](const char* name, int32_t flags, std::vector<Symbol*> arr, int extra) {
    // Arguments beyond 14 are the keys, or the codes and their contexts.
    switch (extra) {
      case 0:
        return m.lval(m.call(name, {"2", "KS", "?", "01", "00000", flags, count, arr[0], arr[1], arr[2], arr[3], arr[4], arr[5], arr[6]}));
      case 1:
        return m.lval(m.call(name, {"2", "KS", "?", "01", "00000", flags, count, arr[0], arr[1], arr[2], arr[3], arr[4], arr[5], arr[6], keys}));
      default:
        return m.lval(m.call(name, {"2", "KS", "?", "01", "00000", flags, count, arr[0], arr[1], arr[2], arr[3], arr[4], arr[5], arr[6], keys, contexts}));
    }
  };
  // Too few arguments for the variant.
  EXPECT_EQ(call("resolve.labels.by.lookupkey", 0, a, 0), -1);
  EXPECT_EQ(call("resolve.labels.by.codepair", 0, a, 1), -1);
  EXPECT_EQ(m.lval(m.call("resolve.labels.by.lookupkey", {"2", "KS", "?", "01", "00000", 2, count})), -1);
  // One array shorter than the count, or of the wrong kind.
  for (size_t k = 0; k < a.size(); ++k) {
    std::vector<Symbol*> b = a;
    b[k] = arrays(count - 1)[k];
    EXPECT_EQ(call("resolve.labels.by.lookupkey", 2, b, 0), -1) << k;
    b[k] = k == 0 || k == 3 ? m.long_array("", {count}) : m.double_array("", {count});
    EXPECT_EQ(call("resolve.labels.by.lookupkey", 2, b, 0), -1) << k;
  }
  EXPECT_EQ(std::string(a[0]->v.p, 12), std::string(12, ' '));  // nothing resolved
  // The defaults request takes 14 arguments and fills the outputs as the
  // label module does for the same arrays.
  const int32_t got = call("resolve.labels.by.lookupkey", 2, a, 0);
  std::vector<Symbol*> d = arrays(count);
  LabelRequest q{};
  std::memcpy(q.language, "2", 2);
  std::memcpy(q.package, "KS", 3);
  std::memcpy(q.version, "?", 2);
  std::memcpy(q.release, "01", 3);
  std::memcpy(q.customer, "00000", 5);
  q.flags = 2;
  q.count = count;
  q.output_width = 12;
  q.output_texts = d[0]->v.p;
  q.output_heights = reinterpret_cast<int32_t*>(d[1]->v.p);
  q.output_lengths = reinterpret_cast<int32_t*>(d[2]->v.p);
  q.default_width = 12;
  q.default_texts = d[3]->v.p;
  q.requested_heights = reinterpret_cast<int32_t*>(d[4]->v.p);
  q.requested_lengths = reinterpret_cast<int32_t*>(d[5]->v.p);
  q.label_flags = reinterpret_cast<int32_t*>(d[6]->v.p);
  EXPECT_EQ(got, resolve_labels(&q));
  EXPECT_EQ(std::string(a[0]->v.p, 36), std::string(d[0]->v.p, 36));
  EXPECT_EQ(std::memcmp(a[1]->v.p, d[1]->v.p, 12), 0);
  EXPECT_EQ(std::memcmp(a[2]->v.p, d[2]->v.p, 12), 0);
  EXPECT_EQ(std::string(a[0]->v.p, 9), "default 0");
  // The label module's failure comes back as it gives it: output texts
  // narrower than the defaults give 255, not -1.
  std::vector<Symbol*> narrow = arrays(count);
  narrow[0] = m.string_array("", {count, 8});
  EXPECT_EQ(call("resolve.labels.by.lookupkey", 2, narrow, 0), LTS_FAILED);
  EXPECT_TRUE(m.errors.empty());
}

// Labels of package "tt" in files the peer writes: each request resolved
// by the built-ins, by code and context and by lookup key, gives the texts,
// heights and lengths that resolve_labels gives for the same arrays, and
// the peer's own choice of variant; an absent code keeps its default.
TEST_F(BiLabels, TextsFromAPeerMadeIndexEqualResolveLabelsCalledDirectly) {
  using ltstest::hex;
  ksetest::Installation inst;
  // The root the library remembered from an earlier test of this process
  // is dropped, so that the label files are looked for in this
  // installation, and again on the way out.
  struct ForgetRoot {
    ForgetRoot() { al_env_forget(); }
    ~ForgetRoot() { al_env_forget(); }
  } forget_root;
  al_pvrc_forget();
  const std::string dir = inst.path("lib/labels/tt/2.2.5");
  ASSERT_TRUE(inst.write("lib/labels/tt/versions", std::string(62, '\x05')));
  ASSERT_TRUE(ksetest::make_dirs(dir));
  constexpr int32_t kOut = 40, kDefault = 12, kCode = 20, kKey = 30;
  struct Case {
    const char* code;
    int32_t context, h, w, flags;
  } cases[] = {{"order.title", 3, 1, 40, 0}, {"order.title", 3, 1, 8, 0}, {"customer", 0, 2, 20, 1},
               {"customer", 0, 1, 5, 0},     {"absent.code", 1, 1, 30, 3}};
  const int32_t n = static_cast<int32_t>(std::size(cases));
  std::string json = "{\"labeldir\":\"" + dir +
                     "\",\"index_name\":\"6.1_a\",\"vrcs\":[\"6.1_a\",\"6.0_a\"],\"out_width\":40,\"labels\":["
                     "{\"code\":\"" + hex("order.title") + "\",\"context\":3,\"kind\":\"one\",\"variants\":["
                     "{\"h\":1,\"l\":17,\"pref\":1,\"vrc\":0,\"text\":\"" + hex("Order of customer") + "\"},"
                     "{\"h\":1,\"l\":5,\"pref\":2,\"vrc\":1,\"text\":\"" + hex("Order") + "\"}]},"
                     "{\"code\":\"" + hex("customer") + "\",\"context\":0,\"kind\":\"multi\",\"variants\":["
                     "{\"h\":2,\"l\":8,\"pref\":0,\"vrc\":0,\"text\":\"" + hex("Customer\nnumber") + "\"},"
                     "{\"h\":1,\"l\":4,\"pref\":1,\"vrc\":1,\"text\":\"" + hex("Cust") + "\"}]}],\"cases\":[";
  std::vector<std::string> defaults;
  for (int32_t i = 0; i < n; ++i) {
    std::string d = "default " + std::to_string(i);
    d.resize(kDefault, ' ');
    defaults.push_back(d);
    json += std::string(i ? "," : "") + "{\"code\":\"" + hex(cases[i].code) + "\",\"context\":" +
            std::to_string(cases[i].context) + ",\"h\":" + std::to_string(cases[i].h) +
            ",\"w\":" + std::to_string(cases[i].w) + ",\"flags\":" + std::to_string(cases[i].flags) +
            ",\"default\":\"" + hex(d) + "\"}";
  }
  json += "]}";
  const std::vector<std::string> peer = ltstest::run_peer("write", json);
  ASSERT_EQ(peer.size(), static_cast<size_t>(n) + 1) << (peer.empty() ? "" : peer[0]);

  // The request's arrays, once as program variables and once as plain
  // memory for resolve_labels.
  struct Arrays {
    Symbol *out, *heights, *lengths, *defaults, *req_h, *req_w, *flags, *codes, *contexts, *keys;
  };
  auto arrays = [&]() {
    Arrays a{m.string_array("", {n, kOut}), m.long_array("", {n}), m.long_array("", {n}),
             m.string_array("", {n, kDefault}), m.long_array("", {n}), m.long_array("", {n}),
             m.long_array("", {n}), m.string_array("", {n, kCode}), m.long_array("", {n}),
             m.string_array("", {n, kKey})};
    for (int32_t i = 0; i < n; ++i) {
      std::memcpy(a.defaults->v.p + kDefault * i, defaults[i].data(), kDefault);
      reinterpret_cast<int32_t*>(a.req_h->v.p)[i] = cases[i].h;
      reinterpret_cast<int32_t*>(a.req_w->v.p)[i] = cases[i].w;
      reinterpret_cast<int32_t*>(a.flags->v.p)[i] = cases[i].flags;
      reinterpret_cast<int32_t*>(a.contexts->v.p)[i] = cases[i].context;
      std::memcpy(a.codes->v.p + kCode * i, cases[i].code, std::strlen(cases[i].code));
      char key[LOOKUPKEY_SIZE] = {};
      lookupkey_hash(cases[i].code, cases[i].context, key);
      std::memcpy(a.keys->v.p + kKey * i, key, std::strlen(key));
    }
    return a;
  };
  for (const bool by_key : {false, true}) {
    SCOPED_TRACE(by_key ? "by key" : "by code");
    const Arrays a = arrays(), d = arrays();
    const int32_t got =
        by_key ? m.lval(m.call("resolve.labels.by.lookupkey", {"2", "tt", "6.1", "a", "", 0, n, a.out, a.heights,
                                                                a.lengths, a.defaults, a.req_h, a.req_w, a.flags, a.keys}))
               : m.lval(m.call("resolve.labels.by.codepair", {"2", "tt", "6.1", "a", "", 0, n, a.out, a.heights,
                                                               a.lengths, a.defaults, a.req_h, a.req_w, a.flags, a.codes,
                                                               a.contexts}));
    LabelRequest q{};
    std::memcpy(q.language, "2", 2);
    std::memcpy(q.package, "tt", 3);
    std::memcpy(q.version, "6.1", 4);
    std::memcpy(q.release, "a", 2);
    q.count = n;
    q.output_width = kOut;
    q.output_texts = d.out->v.p;
    q.output_heights = reinterpret_cast<int32_t*>(d.heights->v.p);
    q.output_lengths = reinterpret_cast<int32_t*>(d.lengths->v.p);
    q.default_width = kDefault;
    q.default_texts = d.defaults->v.p;
    q.requested_heights = reinterpret_cast<int32_t*>(d.req_h->v.p);
    q.requested_lengths = reinterpret_cast<int32_t*>(d.req_w->v.p);
    q.label_flags = reinterpret_cast<int32_t*>(d.flags->v.p);
    if (by_key) {
      q.key_width = kKey;
      q.keys = d.keys->v.p;
    } else {
      q.code_width = kCode;
      q.codes = d.codes->v.p;
      q.context_codes = reinterpret_cast<int32_t*>(d.contexts->v.p);
    }
    EXPECT_EQ(got, resolve_labels(&q));
    EXPECT_EQ(got, 0);
    for (int32_t i = 0; i < n; ++i) {
      const std::string text(a.out->v.p + kOut * i, kOut);
      const int32_t h = reinterpret_cast<int32_t*>(a.heights->v.p)[i], l = reinterpret_cast<int32_t*>(a.lengths->v.p)[i];
      EXPECT_EQ(text, std::string(d.out->v.p + kOut * i, kOut)) << i;
      EXPECT_EQ(h, reinterpret_cast<int32_t*>(d.heights->v.p)[i]) << i;
      EXPECT_EQ(l, reinterpret_cast<int32_t*>(d.lengths->v.p)[i]) << i;
      EXPECT_EQ(hex(text) + " " + std::to_string(h) + " " + std::to_string(l), peer[static_cast<size_t>(i) + 1]) << i;
    }
    // the longest variant that fits, and the default of the absent code
    EXPECT_EQ(std::string(a.out->v.p, 17), "Order of customer");
    EXPECT_EQ(std::string(a.out->v.p + kOut, 5), "Order");
    EXPECT_EQ(std::string(a.out->v.p + kOut * 4, kDefault), defaults[4]);
  }
  EXPECT_TRUE(m.errors.empty());
  al_pvrc_forget();
}

}  // namespace
