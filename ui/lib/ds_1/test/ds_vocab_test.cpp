// The vocabulary against the test display server's, row by row; lookups at
// and past the ends of the tables; the checks; the protocol texts.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "ds_fixture.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/stream/al_txtfile.h"

namespace dstest {
namespace {

using DsVocabTest = DsTest;

// getline drops the newline, and a newline at the very end adds no empty entry. "a\nb\n" gives two
// lines, so the size can be compared with the number of rows.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The format attribute makes the compiler check the arguments against the format string. It sits
// on a separate declaration because GCC does not accept an attribute after the parameter list of a
// definition.
std::string row(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string row(const char* format, ...) {
  // vsnprintf cuts a row at 255 characters plus the terminator, so a longer name would lose its
  // end here and then differ from the server's line.
  char buffer[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Rows are compared by position, so our list has to be built in the order in which the server
// prints its own: messages, classes, gparts, attributes, events. Adding a table means adding it at
// the same place on both sides.
TEST_F(DsVocabTest, EveryRowAgreesWithTheTestServer) {
  std::vector<std::string> ours;
  for (const DsNamedRow& r : ds_message_table) ours.push_back(row("message %d %s", r.number, r.name));
  for (const DsNamedRow& r : ds_object_table) ours.push_back(row("class %d %s", r.number, r.name));
  for (const DsNamedRow& r : ds_gpart_table) ours.push_back(row("gpart %d %s", r.number, r.name));
  for (const DsAttributeRow& r : ds_attribute_table) ours.push_back(row("attribute %d %s %d", r.id, r.name, r.type));
  // A zero mask has a format of its own because printf's %#x writes zero as plain "0", without the
  // 0x prefix that the server's line has.
  for (const DsEventRow& r : ds_mask_table)
    ours.push_back(r.mask ? row("event %d %s %#x %s", r.type, r.name, r.mask, r.mask_name)
                          : row("event %d %s 0x0 %s", r.type, r.name, r.mask_name));
  std::vector<std::string> theirs = lines_of(peer("vocab", "", false));
  // The sizes must agree before the loop, which indexes theirs with positions of ours; a fatal
  // assertion keeps it from running past the shorter list.
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t k = 0; k < ours.size(); ++k) EXPECT_EQ(ours[k], theirs[k]) << "row " << k;
}

// Several of these are the highest numbers of their tables: 42, 64, 367 and 37 are each one below
// the first number that the next test finds unknown. A row added or dropped further up would shift
// them.
TEST_F(DsVocabTest, EnumsAreTheRowNumbers) {
  EXPECT_EQ(CreateObject, 23);
  EXPECT_EQ(XmaReply, 42);
  EXPECT_EQ(DsCdateTime, 64);
  EXPECT_EQ(DsCgpHeader, 12);
  EXPECT_EQ(DsNdbFieldValue, 367);
  EXPECT_EQ(DsNchannelEvent, 37);
  EXPECT_EQ(DsDataTypeOfAttribute(DsNargList), DS_TYPE_ARGLIST);
  EXPECT_EQ(DsDataTypeOfAttribute(DsNpointArray), DS_TYPE_POINTS);
}

// Each lookup is wrapped in a function so that it runs inside the loop, after the reports are
// cleared. Called while the array is being built, the lookups would mix their reports. Numeric
// results are turned into text so that names and numbers share one column.
TEST_F(DsVocabTest, LookupsAtAndPastTheEnds) {
  struct Case {
    const char* what;
    std::function<std::string()> call;
    std::string result;
    std::string report;  // "" for none
  };
  // The mask of event 35 has its top bit set and is expected as 2147483648, so a signed mask type
  // would fail here by printing a negative number. The sub-object rows show that a number means
  // something only together with its parent: 12 is DsCgpHeader under DsCgwindow but unknown under
  // DsCbarMenu, and that miss makes no report.
  const Case cases[] = {
      {"message 42", [] { return std::string(DsMessageName(42)); }, "XmaReply", ""},
      {"message 43", [] { return std::string(DsMessageName(43)); }, "unknown message type", "Unknown message type 43\n"},
      {"object 0", [] { return std::string(DsObjectTypeName(0)); }, "unknown object type", "Object of unknown type 0\n"},
      {"object 64", [] { return std::string(DsObjectTypeName(64)); }, "DsCdateTime", ""},
      {"attribute 0", [] { return std::string(DsAttributeName(0)); }, "unknown attribute type",
       "Attribute of unknown type 0\n"},
      {"attribute 368", [] { return std::to_string(DsDataTypeOfAttribute(368)); }, "0", "Attribute of unknown type 368\n"},
      {"event 19", [] { return std::string(DsEventTypeName(19)); }, "DsNprocessEvent", ""},
      {"mask 19", [] { return std::to_string(DsEventMask(19)); }, "0", ""},
      {"mask 35", [] { return std::to_string(DsEventMask(35)); }, std::to_string(0x80000000u), ""},
      {"event -1", [] { return std::string(DsEventTypeName(-1)); }, "unknown event type", "Event table is corrupted\n"},
      {"event 38", [] { return std::string(DsEventTypeName(38)); }, "unknown event type", "Event table is corrupted\n"},
      {"mask name 38", [] { return std::string(DsEventMaskName(38)); }, "unknown event mask", "Event table is corrupted\n"},
      {"sub gwindow 12", [] { return std::string(DsSubObjectTypeName(DsCgwindow, 12)); }, "DsCgpHeader", ""},
      {"sub menu 36", [] { return std::string(DsSubObjectTypeName(DsCpulldownMenu, 36)); }, "DsCmenuCheckBox", ""},
      {"sub menu 12", [] { return std::string(DsSubObjectTypeName(DsCbarMenu, 12)); }, "unknown subobject type", ""},
      {"sub accel", [] { return std::string(DsSubObjectTypeName(DsCacceleratorTable, 1)); }, "DsCaccelerator", ""},
      {"sub list", [] { return std::string(DsSubObjectTypeName(DsCdDListBox, 1)); }, "DsClistBoxItem", ""},
      {"sub speed", [] { return std::string(DsSubObjectTypeName(DsCspeedBar, 26)); }, "DsCspeedBarButton", ""},
  };
  for (const Case& c : cases) {
    clear_reports();
    EXPECT_EQ(c.call(), c.result) << c.what;
    // An empty report column is a check too: the lookup must have reported nothing at all.
    if (c.report.empty())
      EXPECT_TRUE(reports().empty()) << c.what;
    else
      EXPECT_TRUE(reported(c.report)) << c.what;
  }
  // Zero passes as an object here although DsObjectTypeName(0) reports it as unknown; 65 is one
  // past the last class, 64.
  EXPECT_TRUE(DsIsObject(0));
  EXPECT_FALSE(DsIsObject(65));
  EXPECT_EQ(DsGetNumEventTypes(), 38);
}

TEST_F(DsVocabTest, AMovedRowFailsItsCheck) {
  EXPECT_TRUE(DsCheckMessageTypeTable() && DsCheckObjectTypeTable() && DsCheckEventTypeTable() &&
              DsCheckAttributeTypeTable());
  // The rows are changed in copies, so the real tables stay intact for the other tests.
  std::vector<DsAttributeRow> attrs(std::begin(ds_attribute_table), std::end(ds_attribute_table));
  // A swap leaves the number of rows right, so the check has to notice the order alone.
  std::swap(attrs[100], attrs[101]);
  clear_reports();
  EXPECT_FALSE(ds_check_attribute_rows(attrs.data(), static_cast<int>(attrs.size())));
  EXPECT_TRUE(reported("Internal error\n"));
  EXPECT_EQ(reports().at(0).keyword, "DS_INTERR");
  std::vector<DsNamedRow> messages(std::begin(ds_message_table), std::end(ds_message_table));
  // With row 5 gone, every later row stands one place too early. The count passed below is the
  // shortened one, so the check stays within the vector.
  messages.erase(messages.begin() + 5);
  EXPECT_FALSE(ds_check_named_rows(messages.data(), static_cast<int>(messages.size())));
  std::vector<DsEventRow> events(std::begin(ds_mask_table), std::end(ds_mask_table));
  // Rows 0 and 37 are the two ends of the 38 events, so a check that left out either end would
  // still have to catch the other.
  std::swap(events[0], events[37]);
  EXPECT_FALSE(ds_check_event_rows(events.data(), static_cast<int>(events.size())));
}

// Slot 2 is left zeroed, and the search takes the zero id as the end: DsNwidth in slot 3 is not
// found even with a limit of 32. Slots therefore have to be filled without gaps. With a limit of 1
// the search looks at slot 0 and does not reach DsNy in slot 1.
TEST_F(DsVocabTest, OffsetInMessageStopsAtAnEmptySlot) {
  DsTdata slots[DS_MAX_ATTRIBUTES] = {};
  slots[0].id = DsNx;
  slots[1].id = DsNy;
  slots[3].id = DsNwidth;
  EXPECT_EQ(DsOffsetInMessage(slots, DsNy, 32), 1);
  EXPECT_EQ(DsOffsetInMessage(slots, DsNy, 1), -1);
  EXPECT_EQ(DsOffsetInMessage(slots, DsNwidth, 32), -1);
}

TEST_F(DsVocabTest, TextsKeywordsAndALanguageFile) {
  DsInitDefaultText();
  EXPECT_STREQ(DsKeyword(DS_NOMESS), "DS_NOMESS");
  std::string copy = DS_NOMESS;
  EXPECT_EQ(DsKeyword(copy.c_str()), nullptr);  // by identity, not by content
  EXPECT_STREQ(DS_INTERR, "Internal error\n");

  // The language file is found below the directory in KSE, which must be set by now, since a
  // std::string cannot be built from a null pointer.
  std::string dir = std::string(getenv("KSE")) + "/lib/textinf";
  std::filesystem::create_directories(dir);
  // The file holds a backslash and an n between the quotes; the loader turns them into a real
  // newline, as the next comparison shows.
  ksetest::write_file(dir + "/dstext0x", "DS_NOMESS \"Keine Nachricht\\n\"\n");
  DsInitText('x');
  EXPECT_STREQ(DS_NOMESS, "Keine Nachricht\n") << get_last_exploded_fname_ptr();
  // The keyword lookup goes by the text's address, so it has to follow the replaced text as well.
  EXPECT_STREQ(DsKeyword(DS_NOMESS), "DS_NOMESS");
  ksetest::write_file(dir + "/dstext0x", "DS_NOMESS \"Anders\\n\"\n");
  DsInitText('x');  // the language loaded last: not read again
  EXPECT_STREQ(DS_NOMESS, "Keine Nachricht\n");
  ksetest::write_file(dir + "/dstext0y", "DS_NOMESS \"No message found in stream\\n\"\n");
  // Another letter does cause a read, and it leaves DS_NOMESS in English again after the German
  // text.
  DsInitText('y');
  EXPECT_STREQ(DS_NOMESS, "No message found in stream\n");

  testing::internal::CaptureStdout();
  DsDumpDefaultText();
  std::string dump = testing::internal::GetCapturedStdout();
  // The dump pads the keyword to 16 columns and writes the newline as an escape, the same form
  // that the language files above use.
  EXPECT_NE(dump.find("DS_INTERR       \"Internal error\\n\""), std::string::npos) << dump;
}

}  // namespace
}  // namespace dstest
