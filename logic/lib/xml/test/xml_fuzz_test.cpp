// A short random-corruption run of the reader (about one second): mutated
// documents through the buffer and stream readers in every whitespace mode,
// with and without the VSS converter. The reader must fail cleanly or give
// a tree that the writer writes and the reader reads back. Under the
// sanitizers this also checks that no input makes it touch memory wrongly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "logic/lib/xml/xml.h"

namespace {

const char* const kSeeds[] = {
    ("<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY e \"v&amp;\"><!ATTLIST d x CDATA \"1\">]>\n"
     "<d a=\"&lt;&#9;\" b='\"'><!--c--><?pi data?>&e; <![CDATA[<x>]]>\n<e xml:space=\"preserve\"> t </e></d>\n"),
    "<r:root xmlns:r=\"urn:r\"><r:a r:x=\"1\">one\ntwo</r:a><b/><c>caf\xC3\xA9 \xE2\x82\xAC</c></r:root>",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xE9\">\xE8\xFF</a>",
    "<?xml version=\"1.0\"?><a>x</a>\n<?xml version=\"1.0\"?><b><c/></b>",
    "<a><b><c><d><e>deep</e></d></c></b></a>",
};

const char kInteresting[] = "<>&;\"'=/?!-[]\n\r\t #x0123456789abcdefCDATAxml:space";

std::string mutate(std::mt19937& rng, std::string s) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:  // flip a byte
        if (!s.empty()) s[at % s.size()] = static_cast<char>(rng());
        break;
      case 1:  // insert a character that matters to the syntax
        s.insert(at, 1, kInteresting[rng() % (sizeof(kInteresting) - 1)]);
        break;
      case 2:  // delete a stretch
        s.erase(at, rng() % 8);
        break;
      case 3: {  // copy a stretch elsewhere
        if (s.empty()) break;
        size_t from = rng() % s.size();
        std::string piece = s.substr(from, rng() % 16);
        s.insert(at, piece);
        break;
      }
      case 4:  // cut the end
        s.resize(at);
        break;
      default:  // deep nesting
        for (int i = 0, n = static_cast<int>(rng() % 300); i < n; ++i) s.insert(at, "<n>");
        break;
    }
  }
  return s;
}

TEST(ReaderFuzz, RandomCorruptionForAboutOneSecond) {
  std::mt19937 rng(20240611);
  XmlContext* ctx = xmlCreateContext(0);
  char error[XML_ERROR_TEXT_SIZE];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  int runs = 0;
  int read_ok = 0;
  std::vector<char> out(1 << 16);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string doc = mutate(rng, kSeeds[rng() % (sizeof(kSeeds) / sizeof(kSeeds[0]))]);
    int mode = static_cast<int>(rng() % 3);
    XmlTextConverter converter = rng() % 2 ? xmlUtf8ToVssConverter : nullptr;
    XmlNode* top;
    if (rng() % 2) {
      top = xmlReadFromBufferExt(doc.data(), static_cast<int32_t>(doc.size()), error, mode, ctx, converter);
    } else {
      XmlBufferStream s;
      XmlBufferStream_Init(&s, doc.data(), static_cast<int32_t>(doc.size()));
      top = xmlReadFromStreamExt(&s.stream, error, mode, ctx, converter);
      if (top) {
        ASSERT_LE(XmlBufferStream_Tell(&s.stream), static_cast<int32_t>(doc.size()));
      }
    }
    ++runs;
    ASSERT_LT(std::strlen(error), sizeof(error));
    if (!top) {
      ASSERT_NE(error[0], 0) << doc;  // a failed read says why
      continue;
    }
    ++read_ok;
    XmlTextConverter back = converter ? xmlVssToUtf8Converter : nullptr;
    int32_t n =
        xmlWriteToBuffer(out.data(), static_cast<int32_t>(out.size()), top, nullptr, static_cast<int>(rng() % 2), back);
    ASSERT_GT(n, 0) << doc;
    XmlNode* again = xmlReadFromBufferExt(out.data(), n, error, mode, ctx, converter);
    ASSERT_NE(again, nullptr) << error << "\n" << doc << "\n" << std::string(out.data(), static_cast<size_t>(n));
    xmlDeleteList(top, nullptr, ctx);
    xmlDeleteList(again, nullptr, ctx);
  }
  xmlDeleteContext(ctx);
  EXPECT_GT(runs, 100);
  EXPECT_GT(read_ok, 0);
  std::printf("fuzz: %d documents, %d read\n", runs, read_ok);
}

}  // namespace
