// Reading a 50 MB document into a node tree against a callback-only expat
// parse of the same bytes, and an element with many attributes (which the
// reader must take in linear time) the same way; prints the median ratios
// (ours / expat).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "logic/lib/xml/xml.h"
#include "test/bench/kse_bench.h"

namespace {

// Order records with attributes, short repeated texts and unique ones.
const std::string& document() {
  // The lambda runs once, and the fixed seed 7 makes the text the same in every run, so both
  // parsers read identical bytes and ratios stay comparable between runs.
  static const std::string doc = [] {
    std::mt19937 rng(7);
    std::string s = "<?xml version=\"1.0\"?>\n<orders>\n";
    const char* states[] = {"open", "closed", "held"};
    // The size is tested before an order is added, so the document ends slightly above 52,428,800
    // bytes, well within the int and int32_t casts below.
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

// One element with the given number of attributes.
const std::string& wide_element(int attributes) {
  static std::string doc;
  // No real count is -1, so the first call builds the text. One document is cached: a call with
  // another count rebuilds the string that earlier references point to.
  static int made = -1;
  if (made != attributes) {
    doc = "<e";
    // The names are numbered because XML forbids two attributes of one name in an element; 2
    // attributes give <e a0="v0" a1="v1"/>.
    for (int i = 0; i < attributes; ++i) doc += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    doc += "/>";
    made = attributes;
  }
  return doc;
}

struct Counts {
  long elements = 0;
  long bytes = 0;
};
void XMLCALL count_start(void* user, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(user)->elements; }
void XMLCALL count_end(void*, const XML_Char*) {}
void XMLCALL count_chars(void* user, const XML_Char*, int n) { static_cast<Counts*>(user)->bytes += n; }

void expat_parse(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    Counts counts;
    // An expat parser takes one document, so a new one is made per iteration and its set-up is
    // part of the measured time.
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &counts);
    XML_SetElementHandler(p, count_start, count_end);
    XML_SetCharacterDataHandler(p, count_chars);
    // The whole document goes in as one final piece; XML_TRUE makes expat report a document that
    // ends too early.
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) != XML_STATUS_OK) state.SkipWithError("parse");
    XML_ParserFree(p);
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_expat_callbacks(benchmark::State& state) { expat_parse(state, document()); }
void BM_expat_wide_element(benchmark::State& state) {
  expat_parse(state, wide_element(static_cast<int>(state.range(0))));
}

// A converter that copies: the reader then checks converted names for
// repeats, as it does under the text layer's converter.
int copy_converter(char* destination, const char* source, int32_t size) {
  size_t n = std::strlen(source);
  // The zero byte needs room too: with size 4, "abc" (n = 3) fits and "abcd" is refused with -1.
  if (n >= static_cast<size_t>(size)) return -1;
  std::memcpy(destination, source, n + 1);
  return static_cast<int>(n);
}

void read_tree(benchmark::State& state, const std::string& doc, XmlTextConverter converter = nullptr) {
  char error[XML_ERROR_TEXT_SIZE];
  for (auto _ : state) {
    // The context lives for one iteration, so the time covers building the nodes and releasing
    // them, and no iteration profits from nodes an earlier one left.
    XmlContext* ctx = xmlCreateContext(0);
    XmlNode* top = xmlReadFromBuffer(doc.data(), static_cast<int32_t>(doc.size()), error, ctx, converter);
    // SkipWithError does not leave the loop body, so the context is still deleted below; the loop
    // ends at its next step.
    if (!top) state.SkipWithError(error);
    benchmark::DoNotOptimize(top);
    xmlDeleteContext(ctx);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_xml_read_tree(benchmark::State& state) { read_tree(state, document()); }
void BM_xml_read_wide_element(benchmark::State& state) {
  read_tree(state, wide_element(static_cast<int>(state.range(0))));
}
void BM_xml_read_wide_element_converted(benchmark::State& state) {
  read_tree(state, wide_element(static_cast<int>(state.range(0))), copy_converter);
}

// These registrations form the names used in main: Arg adds "/40000" and UseRealTime adds
// "/real_time". Change one and the strings there must follow.
BENCHMARK(BM_expat_callbacks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_xml_read_tree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_expat_wide_element)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_xml_read_wide_element)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_xml_read_wide_element_converted)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Asking for the size builds the document here, before any benchmark is timed.
  std::printf("document: %zu bytes\n", document().size());
  // An entry holds a label, our benchmark and the expat one it is divided by. Both wide-element
  // readings share one expat baseline, so their ratios can be compared directly.
  ksebench::run_pairs(argc, argv,
                      {{"read tree / expat callbacks", "BM_xml_read_tree/real_time", "BM_expat_callbacks/real_time"},
                       {"read 40,000 attributes / expat callbacks", "BM_xml_read_wide_element/40000/real_time",
                        "BM_expat_wide_element/40000/real_time"},
                       {"read 40,000 attributes, converted / expat callbacks",
                        "BM_xml_read_wide_element_converted/40000/real_time", "BM_expat_wide_element/40000/real_time"}});
  return 0;
}
