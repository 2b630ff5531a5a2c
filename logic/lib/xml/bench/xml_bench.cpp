// Reading a 50 MB document into a node tree against a callback-only expat
// parse of the same bytes; prints the median ratio (ours / expat).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <random>
#include <string>

#include "logic/lib/xml/xml.h"
#include "test/bench/kse_bench.h"

namespace {

// Order records with attributes, short repeated texts and unique ones.
const std::string& document() {
  static const std::string doc = [] {
    std::mt19937 rng(7);
    std::string s = "<?xml version=\"1.0\"?>\n<orders>\n";
    const char* states[] = {"open", "closed", "held"};
    for (int i = 0; s.size() < 50u * 1024 * 1024; ++i) {
      s += "  <order id=\"" + std::to_string(i) + "\" state=\"" + states[rng() % 3] + "\">\n";
      s += "    <customer>Customer &amp; Co " + std::to_string(rng() % 5000) + "</customer>\n";
      for (int l = 0, n = 1 + static_cast<int>(rng() % 4); l < n; ++l) {
        s += "    <line no=\"" + std::to_string(l + 1) + "\" qty=\"" + std::to_string(rng() % 100) + "\"><item>ART-" +
             std::to_string(rng() % 100000) + "</item><price>" + std::to_string(rng() % 10000) + ".95</price></line>\n";
      }
      s += "    <note>Deliver between " + std::to_string(rng() % 24) + " and " + std::to_string(rng() % 24) +
           " hours, ring twice</note>\n  </order>\n";
    }
    s += "</orders>\n";
    return s;
  }();
  return doc;
}

struct Counts {
  long elements = 0;
  long bytes = 0;
};
void XMLCALL count_start(void* user, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(user)->elements; }
void XMLCALL count_end(void*, const XML_Char*) {}
void XMLCALL count_chars(void* user, const XML_Char*, int n) { static_cast<Counts*>(user)->bytes += n; }

void BM_expat_callbacks(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    Counts counts;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &counts);
    XML_SetElementHandler(p, count_start, count_end);
    XML_SetCharacterDataHandler(p, count_chars);
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) != XML_STATUS_OK) state.SkipWithError("parse");
    XML_ParserFree(p);
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_xml_read_tree(benchmark::State& state) {
  const std::string& doc = document();
  char error[XML_ERROR_TEXT_SIZE];
  for (auto _ : state) {
    XmlContext* ctx = xmlCreateContext(0);
    XmlNode* top = xmlReadFromBuffer(doc.data(), static_cast<int32_t>(doc.size()), error, ctx, nullptr);
    if (!top) state.SkipWithError(error);
    benchmark::DoNotOptimize(top);
    xmlDeleteContext(ctx);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

BENCHMARK(BM_expat_callbacks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_xml_read_tree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::printf("document: %zu bytes\n", document().size());
  ksebench::run_pairs(argc, argv,
                      {{"read tree / expat callbacks", "BM_xml_read_tree/real_time", "BM_expat_callbacks/real_time"}});
  return 0;
}
