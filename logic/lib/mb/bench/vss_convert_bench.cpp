// VSS text to UTF-8 and back on 100 MB of mixed text, against the C
// library's iconv converting the same characters between the external code
// page and UTF-8; prints the median ratio for each locale.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "logic/lib/mb/vss.h"
#include "test/bench/kse_bench.h"

namespace {

// Times a round trip between VSS text and UTF-8 against the same round trip made by iconv from the
// external code page. For each language corpus() builds about 100 MB of text from a word list and
// holds it in all three encodings; both benchmarks convert to UTF-8 and back and compare the
// lengths. The corpus and the VSS locale are shared state set by corpus(), so each benchmark calls
// it before converting. main registers the two as a pair per language.
constexpr size_t kBytes = 100u * 1000 * 1000;

// The same encoding goes by two names: locale is for VSSsetlocale and code_page for iconv_open.
struct Language {
  const char* locale;
  const char* code_page;
  std::vector<const char*> words;  // UTF-8
};

// Some literals are split, as before "ber ", because a hex escape would otherwise swallow the
// following b and e as digits.
const Language kLanguages[] = {
    {"CP1252",
     "CP1252",
     {"the ", "price ", "is ", "42 ", "\xe2\x82\xac ", "caf\xc3\xa9 ", "na\xc3\xafve ",
      "\xc3\xbc"
      "ber ",
      "r\xc3\xb4le ", "\xc5\x93uvre ",
      "Stra\xc3\x9f"
      "e ",
      "and ", "so ", "on, ", "\xe2\x80\x9cquoted\xe2\x80\x9d ", "\n"}},
    {"SJIS",
     "CP932",
     {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ", "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf ",
      "\xef\xbd\xb6\xef\xbe\x80\xef\xbd\xb6\xef\xbe\x85 ", "\xe6\x9d\xb1\xe4\xba\xac ", "Tokyo ", "2024 ",
      "\xe5\xb9\xb4 ", "ID=", "\xef\xbc\xa1\xef\xbc\xa2 ", "\n"}},
};

std::string iconv_all(iconv_t cd, const std::string& in) {
  // Room for two output bytes per input byte; if that were too little, iconv would return -1 and
  // end the program.
  std::string out(in.size() * 2 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  // Null buffers put the descriptor back into its initial state.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
    std::fprintf(stderr, "iconv failed\n");
    std::exit(1);
  }
  out.resize(static_cast<size_t>(op - out.data()));
  return out;
}

// The same mixed text as UTF-8, in the external code and in VSS; kept for
// one locale at a time.
struct Corpus {
  std::string utf8, external, vss;
};

// Returns the kept corpus when the locale is unchanged; a call for another language invalidates
// the reference.
const Corpus& corpus(const Language& lang) {
  static std::string current;
  static std::unique_ptr<Corpus> c;
  if (c && current == lang.locale) return *c;
  // Frees the old text before the new one is built, so that two corpora are never in memory
  // together.
  c.reset();
  c = std::make_unique<Corpus>();
  current = lang.locale;
  if (VSSsetlocale(lang.locale, nullptr) != 0) {
    std::fprintf(stderr, "no locale %s\n", lang.locale);
    std::exit(1);
  }
  // The fixed seed gives the same text in every run. It ends at the first whole word that reaches
  // kBytes.
  std::mt19937 rng(7);
  while (c->utf8.size() < kBytes) c->utf8 += lang.words[rng() % lang.words.size()];
  iconv_t to_ext = iconv_open(lang.code_page, "UTF-8");
  c->external = iconv_all(to_ext, c->utf8);
  iconv_close(to_ext);
  // Sizes are passed as int; four times some 100 MB still fits.
  c->vss.resize(c->external.size() * 4 + 1);
  int n = VSSextmbs_n2vssmbs_n(c->vss.data(), c->external.data(), static_cast<int>(c->external.size()),
                               static_cast<int>(c->vss.size()), 0);
  if (n < 0) std::exit(1);
  c->vss.resize(static_cast<size_t>(n));
  return *c;
}

void BM_vss_utf8(benchmark::State& state, const Language& lang) {
  const Corpus& c = corpus(lang);
  // Allocated and filled outside the timed loop.
  std::vector<char> utf8(c.vss.size() * 3 + 4), back(c.vss.size() + 1);
  for (auto _ : state) {
    int u =
        VSSvssmbs_n2utf8_n(utf8.data(), c.vss.data(), static_cast<int>(utf8.size()), static_cast<int>(c.vss.size()), 0);
    int v = VSSutf8_n2vssmbs_n(back.data(), utf8.data(), static_cast<int>(back.size()), u, 0);
    // Only lengths are compared, which costs next to nothing in the timed loop.
    if (u != static_cast<int>(c.utf8.size()) || v != static_cast<int>(c.vss.size()))
      state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(back.data());
  }
  // Both directions count, each with the UTF-8 size, so the two benchmarks report the same number
  // of bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.utf8.size()) * 2);
}

void BM_iconv_utf8(benchmark::State& state, const Language& lang) {
  const Corpus& c = corpus(lang);
  iconv_t to_utf8 = iconv_open("UTF-8", lang.code_page), from_utf8 = iconv_open(lang.code_page, "UTF-8");
  std::vector<char> utf8(c.external.size() * 3 + 4), back(c.external.size() + 1);
  for (auto _ : state) {
    char* ip = const_cast<char*>(c.external.data());
    char* op = utf8.data();
    size_t il = c.external.size(), ol = utf8.size();
    iconv(to_utf8, nullptr, nullptr, nullptr, nullptr);
    // A conversion that stops early leaves a short output, which the length comparison below
    // reports.
    iconv(to_utf8, &ip, &il, &op, &ol);
    size_t u = static_cast<size_t>(op - utf8.data());
    ip = utf8.data();
    op = back.data();
    il = u;
    ol = back.size();
    iconv(from_utf8, nullptr, nullptr, nullptr, nullptr);
    iconv(from_utf8, &ip, &il, &op, &ol);
    if (u != c.utf8.size() || static_cast<size_t>(op - back.data()) != c.external.size())
      state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.utf8.size()) * 2);
  iconv_close(to_utf8);
  iconv_close(from_utf8);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before run_pairs, since VSSsetlocale is first called inside a benchmark.
  setenv("KSE", MB_FIXTURE, 1);
  std::vector<ksebench::Pair> pairs;
  for (const Language& lang : kLanguages) {
    const std::string ours = std::string("vss_utf8/") + lang.locale, theirs = std::string("iconv_utf8/") + lang.locale;
    benchmark::RegisterBenchmark(ours.c_str(), BM_vss_utf8, lang)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark(theirs.c_str(), BM_iconv_utf8, lang)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    // Google Benchmark appends the iteration count and "real_time" to the registered name, so
    // these suffixes must follow the settings above.
    pairs.push_back({ours + " / " + theirs, ours + "/iterations:1/real_time", theirs + "/iterations:1/real_time"});
  }
  ksebench::run_pairs(argc, argv, pairs);
  return 0;
}
