// Structured files: the header and whole-file readers on small files built
// byte by byte, their three structural messages, and every size the file
// gives checked before use.
#include <gtest/gtest.h>

#include <string>

#include "general/lib/al_1/labels/al_structfile.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Checks the structured-file readers against byte strings assembled in memory. make_file lays out
// a file from a list of sections, a Reader wraps it in a fixed stream and hands it to one of the
// two library readers, and the tests then inspect the returned header, the kinds and the captured
// stderr text. The Reader owns bytes, names, stream and header, so what a test takes from it is
// valid only while it lives. The last test builds no file and looks at the class objects directly.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The braced list gives a string of exactly two chars, so zero bytes are kept: 3 becomes 00 03.
std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

struct Section {
  std::string tag;
  uint32_t items;
  uint16_t item_size;
  std::string data;
};

// A file of the base header (header size `hsize`, section header size
// `shsize`) and the sections given.
std::string make_file(const std::vector<Section>& sections, int hsize = 5, int shsize = 14) {
  std::string f = "XY";
  f += static_cast<char>(hsize);
  f += static_cast<char>(sections.size());
  f += static_cast<char>(shsize);
  // Sizes below 5 add no padding and cut nothing: hsize 4 still writes five bytes and only the
  // declared size is wrong.
  f += std::string(static_cast<size_t>(hsize > 5 ? hsize - 5 : 0), '\x77');
  for (const auto& s : sections)
    f += s.tag + be32(s.items) + be16(s.item_size) + be32(static_cast<uint32_t>(s.data.size())) +
         std::string(static_cast<size_t>(shsize > 14 ? shsize - 14 : 0), '\x66');
  // Data follows after all the headers, in the same order, so a section's data starts where the
  // previous one's ends.
  for (const auto& s : sections) f += s.data;
  return f;
}

// Reads a file held in memory against the kinds named by tags.
class Reader {
 public:
  Reader(std::string bytes, std::vector<std::string> tags) : bytes_(std::move(bytes)) {
    StructFile_Initialize();
    // A class keeps its name by address.
    for (const auto& t : tags) names_.push_back("kind_" + t);
    // A separate loop, because names_ may reallocate while it grows, and c_str() pointers taken
    // before that could dangle.
    for (size_t i = 0; i < tags.size(); ++i) kinds_.push_back(DataSectionClass_New(names_[i].c_str(), tags[i].c_str()));
  }
  // The kinds come first: k->section must be read before the header's destructor takes the linked
  // kinds away. After a failed read header_ is null, so every kind is freed here.
  ~Reader() {
    // Kinds linked to a section go with the header.
    for (auto* k : kinds_)
      if (k && !(header_ && k->section)) mal_free(k);
    if (header_) {
      FileHeader_Destructor(header_);
      mal_free(header_);
    }
    // bytes_, which the stream reads from, is a member and outlives this body.
    if (stream_) sclose(stream_);
  }
  // Call once per Reader: a second call would overwrite stream_ and header_ without releasing
  // them.
  FileHeader* read(bool whole) {
    stream_ = sopenFixedByteArray(bytes_.data(), static_cast<int32_t>(bytes_.size()), "r");
    StructuredFileDescription d{FileHeaderClass, SectionHeaderClass, static_cast<uint8_t>(kinds_.size()),
                                kinds_.data(), stream_};
    testing::internal::CaptureStderr();
    header_ = whole ? FileHeader_ReadStructuredFileFromStream(&d) : FileHeader_ReadHeadersFromStream(&d);
    err_ = testing::internal::GetCapturedStderr();
    return header_;
  }
  const std::string& err() const { return err_; }
  DataSectionClass* kind(size_t i) { return kinds_[i]; }
  AlStream* stream() { return stream_; }

 private:
  std::string bytes_;
  std::vector<std::string> names_;
  std::vector<DataSectionClass*> kinds_;
  AlStream* stream_ = nullptr;
  FileHeader* header_ = nullptr;
  std::string err_;
};

// Each data length equals items times item size (2 * 3 and 1 * 4). The byte offsets and limits in
// the tests below depend on these values.
const std::vector<Section> kTwo = {{"aaaa", 2, 3, "ABCDEF"}, {"bbbb", 1, 4, "wxyz"}};

TEST(StructFile, ReadsHeadersAndSectionsWithExtraHeaderBytesSkipped) {
  for (int hsize : {5, 9}) {
    for (int shsize : {14, 20}) {
      // The kinds are named in the reverse of file order, which shows that found_sections is
      // indexed by kind and not by position in the file.
      Reader r(make_file(kTwo, hsize, shsize), {"bbbb", "aaaa"});
      FileHeader* h = r.read(true);
      ASSERT_NE(h, nullptr) << hsize << " " << shsize << r.err();
      EXPECT_EQ(h->section_count, 2);
      SectionHeader* a = h->found_sections[1];
      SectionHeader* b = h->found_sections[0];
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->item_count, 2u);
      EXPECT_EQ(a->item_size, 3);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(a->data->bytes), 6), "ABCDEF");
      EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data->bytes), 4), "wxyz");
      EXPECT_EQ(r.kind(1)->section, a);
      // An item read straight from the file.
      char item[4] = {};
      // Offset 3 plus 3 bytes ends exactly at the section's 6. The fourth byte of item stays zero
      // and terminates the string.
      EXPECT_EQ(SectionHeader_ReadItem(a, item, 3, 3, r.stream()), 3);
      EXPECT_STREQ(item, "DEF");
    }
  }
}

TEST(StructFile, UnexpectedSectionsAreSkippedAndTrailingBytesRejectedOnlyWhole) {
  // The unknown section comes first, so "ABCDEF" is found only if its header and its 3 data bytes
  // are both passed over.
  std::vector<Section> three = {{"zzzz", 1, 1, "123"}, kTwo[0], kTwo[1]};
  {
    Reader r(make_file(three), {"aaaa", "bbbb"});
    FileHeader* h = r.read(true);
    ASSERT_NE(h, nullptr) << r.err();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h->found_sections[0]->data->bytes), 6), "ABCDEF");
    // SectionHeader_At counts in file order, so index 0 is "zzzz", which matched no kind.
    EXPECT_EQ(SectionHeader_At(h, 0)->kind, nullptr);
  }
  std::string trailing = make_file(three) + "!";
  {
    Reader r(trailing, {"aaaa", "bbbb"});
    EXPECT_EQ(r.read(true), nullptr);
    EXPECT_EQ(r.kind(0)->section, nullptr);  // a failed read leaves no link behind
  }
  {
    Reader r(trailing, {"aaaa", "bbbb"});
    EXPECT_NE(r.read(false), nullptr);
  }
}

TEST(StructFile, StructuralFaultsAreReportedAndRefused) {
  struct Case {
    const char* name;
    std::string file;
    const char* message;  // empty: refused without a message
  };
  std::string good = make_file(kTwo);
  std::string past_end = good;
  // 5 + 14 reaches the second section header, + 10 its size field, + 3 the low byte of that
  // big-endian field. The data starts at 39, so 9 bytes would end at 48 in a file of 43.
  past_end[5 + 14 + 10 + 3] = 9;  // second section's data size 4 -> 9: past the end
  Case cases[] = {
      {"header size below what the class reads", make_file(kTwo, 4), "unexpected small file header size 4\n"},
      {"section header size below 14", make_file(kTwo, 5, 13), "unexpected small section header size 13\n"},
      {"two sections of one expected tag", make_file({kTwo[0], kTwo[0]}),
       "Section \"aaaa\" (\"kind_aaaa\") found twice\n"},
      {"section past the end of the file", past_end, "Section \"bbbb\" ends past the end of the file\n"},
  };
  for (const Case& c : cases) {
    // Both readers must give the same message, so these faults have to show from the headers
    // alone.
    for (bool whole : {false, true}) {
      Reader r(c.file, {"aaaa", "bbbb"});
      EXPECT_EQ(r.read(whole), nullptr) << c.name;
      EXPECT_EQ(r.err(), c.message) << c.name;
    }
  }
}

TEST(StructFile, EveryTruncationIsRefused) {
  // Sizes 7 and 16 put two padding bytes after each header, so cuts land there as well. The file
  // has 49 bytes and n stops at 48, since the full file is valid.
  std::string good = make_file(kTwo, 7, 16);
  for (size_t n = 0; n < good.size(); ++n) {
    for (bool whole : {false, true}) {
      Reader r(good.substr(0, n), {"aaaa", "bbbb"});
      FileHeader* h = r.read(whole);
      // A cut anywhere, in the data too, leaves a section past the end.
      EXPECT_EQ(h, nullptr) << n << (whole ? " whole" : " headers");
    }
  }
}

TEST(StructFile, ItemsOutsideTheirSectionAreRefused) {
  Reader r(make_file(kTwo), {"aaaa", "bbbb"});
  // Only the headers are read; the items below come from the stream.
  FileHeader* h = r.read(false);
  ASSERT_NE(h, nullptr);
  SectionHeader* a = h->found_sections[0];
  char buffer[16];
  EXPECT_EQ(SectionHeader_ReadItem(a, buffer, 4, 3, r.stream()), -1);   // 4 + 3 > 6
  EXPECT_EQ(SectionHeader_ReadItem(a, buffer, -1, 2, r.stream()), -1);
  // Cut to 32 bits this offset would be 0 and pass, so the check has to be made in 64 bits.
  EXPECT_EQ(SectionHeader_ReadItem(a, buffer, int64_t{1} << 40, 1, r.stream()), -1);
  // A valid read still works after the refusals, right up to the limit: 3 + 3 = 6.
  EXPECT_EQ(SectionHeader_ReadItem(a, buffer, 3, 3, r.stream()), 3);
}

TEST(StructFile, ClassesInheritTheirBasesOperations) {
  StructFile_Initialize();
  EXPECT_EQ(ClassClass->cls, ClassClass);
  EXPECT_EQ(FileHeaderClass->base, SizedObjectClass);
  Class* derived = Class_New(static_cast<int32_t>(sizeof(Class)), FileHeaderClass, "Derived", 64);
  // Nothing was set on derived itself, so the reader comes from its base.
  EXPECT_EQ(derived->ReadFromStream, FileHeader_ReadFromStream);
  FileHeader* h = DerivedFileHeader_New(derived);
  // The size is the 64 given to Class_New, not that of FileHeader.
  EXPECT_EQ(Object_GetSize(reinterpret_cast<Object*>(h)), 64);
  Object plain{ObjectClass};
  EXPECT_EQ(Object_GetSize(&plain), static_cast<int32_t>(sizeof(Object)));
  EXPECT_EQ(DerivedSectionHeader_NewArray(SectionHeaderClass, 0), nullptr);
  mal_free(h);
  mal_free(derived);
}

}  // namespace
