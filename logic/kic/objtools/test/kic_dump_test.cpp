// The object dump program on objects made by the independent object writer
// peer: every part of the dump, the listing of each operand format, the
// options word, the flag test, and damaged objects (a clear error and exit
// status 1, never a crash or a read past the end).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/mir/obj/kobj_format.h"
#include "test/support/kse_test.h"

namespace kic_dump_test {

namespace {

// KIC_TOOL_FIXTURES is a macro holding the directory of the ready-made objects; the tests read
// them there and write their changed copies to a temporary directory.
std::string fixture(const std::string& name) { return std::string(KIC_TOOL_FIXTURES) + "/" + name; }

// Puts the program path in front of `args` and returns its exit status, output and error text, so
// a test can judge a failed run as well as a good one.
ksetest::RunResult dump(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ksetest::bin_path("kic_dump")};
  argv.insert(argv.end(), args.begin(), args.end());
  return ksetest::run_program(argv);
}

// Long enough to match banner lines but not the 15-dash rule that the listing prints inside
// SWITCH_T tables.
const char kBanner[] = "---------------------------";

// The listing of "lst": one instruction of every operand format, worked out
// by hand from the code the peer wrote (positions, branch and call targets,
// the SWITCH_T tables and the SUB_LINK trailers).
const char kListing[] =
    "---------------------------ASSEMBLER CODE-------------------------------\n"
    "\n"
    "function main:\n"
    "    0\tSUB_TEXT   size(125) funnr <0>\n"
    "    7\tPUSH       x\n"
    "   10\tPUSH_B     s\n"
    "   12\tPUSHBYTE   5\n"
    "   14\tPUSHINT    258\n"
    "   17\tPUSHLONG   4294967295\n"
    "   22\tPUSHNEGB   3\n"
    "   24\tPUSHFP_B   2.25\n"
    "   26\tPUSHFP     1.5\n"
    "   29\tPUSHS_B    \"abc\"\n"
    "   31\tPUSHS      \"hello\"\n"
    "   34\tPUSHS_3B   \"abc\"\n"
    "   38\tXY_MOVE    x   n\n"
    "   43\tXY_MOV_B   s   x\n"
    "   46\tTBGT       42\n"
    "   49\tF_BRA      54\n"
    "   51\tB_BRA      42\n"
    "   53\tLINE       12   hello\n"
    "   59\tJSR        chr$   2\n"
    "   63\tJSR_0      len\n"
    "   66\tJSR_B      len   1\n"
    "   69\tJSR_0_B    chr$\n"
    "   71\tS_JSR      dllf   1\n"
    "   75\tS_JSR_0    sub\n"
    "   78\tI_JSR      x   0\n"
    "   82\tF_JSR_0    sub\n"
    "   85\tF_JSR      sub   1\n"
    "   89\tPUSH_PR    5\n"
    "   92\tSWITCH_T\n"
    "\tType arg:  1\n"
    "\tDept:      3\n"
    "\tDefault:   107\n"
    "\tSubtract:  10\n"
    "\tDivide:\t   0\n"
    "\tJump    -> addr\n"
    "\t---------------\n"
    "\t10      -> 43   \n"
    "\t11      -> 107  \n"
    "\t12      -> 73   \n"
    "  107\tSWITCH_T\n"
    "\tType arg:  2\n"
    "\tDept:      2\n"
    "\tDefault:   103\n"
    "\tSubtract:  0\n"
    "\tDivide:\t   0\n"
    "\tSearch  -> addr\n"
    "\t---------------\n"
    "\t        -> 98    \"hello\"\n"
    "\t        -> 103   \"abc\"\n"
    "  124\tRET     \n"
    "  125\tSUB_LINK   0 arguments, 0 locals, 1 externs/global/statics:\n"
    "\t\t   (extern)  n\n"
    "\n"
    "function sub:\n"
    "  137\tSUB_TEXT   size(19) funnr <1>\n"
    "  144\tB_JSR_0    main\n"
    "  147\tB_JSR_P    sub   2\n"
    "  151\tB_JSR      [150]   0\n"
    "  155\tRET     \n"
    "  156\tSUB_LINK   2 arguments, 1 locals, 0 externs/global/statics:\n"
    "\t\t   (val)     a\n"
    "\t\t   (ref)     r\n"
    "\t\t   (loc)     s\n";

// Part 1 is the code listing alone, so the output is compared whole, with no header before it.
TEST(KicDump, ListingOfEveryOperandFormat) {
  auto r = dump({"-p", "1", fixture("lst")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kListing);
}

// With no -p the parts come out together, the listing last. The path is part of the expected text
// because the dump prints the name it was given.
TEST(KicDump, WholeObject) {
  const std::string path = fixture("lst");
  auto r = dump({path});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without a data dictionary the domain is reported and kept by name.
  EXPECT_NE(r.err.find("Domain 'pkdomain' not found in data dictionary."), std::string::npos) << r.err;
  // The section starts serve as a map for the tests that damage this object: the code begins at
  // byte 196, so listing position 7 is byte 203 of the file. Its size of 172 runs from position 0
  // to the end of the trailer at 156.
  const std::string head =
      "---------------------------GENERAL INFO---------------------------------\n"
      "Object\t\t= " + path + "\n"
      "Pathname\t= " + path + "\n"
      "\n"
      "---------------------------OBJECT HEADER--------------------------------\n"
      "Magic\t\t= [_kic_obj_]\n"
      "relno\t\t= 72\n"
      "bytesheader\t= 182\n"
      "options\t\t= 1\n"
      "object_flags\t= 2=DEBUG  \n"
      "count_extern\t= 1\n"
      "obj_revision\t= 1\n"
      "fsm\t\t= 41044\n"
      "prototypes\t= start: 190    size: 0      count: 0\n"
      "used DLL's\t= start: 190    size: 6      count: 1\n"
      "object\t\t= start: 196    size: 172    count: 1\n"
      "symtab\t\t= start: 372    size: 31     count: 5\n"
      "funtab\t\t= start: 407    size: 38     count: 3\n"
      "glob fun\t= start: 445    size: 9      count: 2\n"
      "strings\t\t= start: 454    size: 14     count: 2\n"
      "doubles\t\t= start: 472    size: 9      count: 2\n"
      "domains\t\t= start: 481    size: 16     count: 1\n"
      "idents\t\t= start: 497    size: 12     count: 1\n"
      "\n"
      "---------------------------USED DLL'S-----------------------------------\n"
      "Used DLL\t= mydll\n"
      "\n"
      "---------------------------SYMBOL TABLE---------------------------------\n"
      "0   long x\n"
      "1   string s(20)\n"
      "2   extern long n\n"
      "3   long a\n"
      "4   long r\n"
      "\n"
      "---------------------------FUNCTION TABLE-------------------------------\n"
      "0   main\n"
      "1   sub\n"
      "2   dllf\t(Hint: Located in DLL: mydll)\n"
      "\n"
      "---------------------------GLOBAL FUNCTIONS-----------------------------\n"
      "len\n"
      "chr$\n"
      "\n"
      "---------------------------STRING CONSTANTS-----------------------------\n"
      "\"hello\"\n"
      "\"abc\"\n"
      "\n"
      "---------------------------DOUBLE CONSTANTS-----------------------------\n"
      "1.5\n"
      "2.25\n"
      "\n"
      "---------------------------DOMAINS--------------------------------------\n"
      "pkdomain\n"
      "\n"
      "---------------------------OBJECT IDENTS--------------------------------\n"
      "@(#)lst 1.0\n"
      "\n";
  EXPECT_EQ(r.out, head + kListing);
  // No prototypes: no banner; every banner line is 72 characters.
  EXPECT_EQ(r.out.find("DLL PROTOTYPES"), std::string::npos);
  // The dashes that close a banner are themselves long enough to match kBanner, so after a hit the
  // search must move on to the end of the line; otherwise the same line would be found again and
  // measured short.
  for (size_t at = r.out.find(kBanner); at != std::string::npos; at = r.out.find(kBanner, at + 1)) {
    size_t end = r.out.find('\n', at);
    EXPECT_EQ(end - at, 72u) << r.out.substr(at, end - at);
    at = end;
  }
}

TEST(KicDump, PrototypesDescriptionsAndFlags) {
  // 0x214 is 0x200, the usage descriptions, plus 0x10 and 0x4, which bring in the header with its
  // flags and the prototypes. The second run drops those two bits.
  auto r = dump({"-p", "0x214", fixture("protos")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("object_flags\t= 1=NOTRANSACTIONS  2=DEBUG  8=DLL  16=STICKY  \n"), std::string::npos);
  const std::string tail =
      "---------------------------DLL USAGE DESCRIPTION------------------------\n"
      "global txt\n"
      "\n"
      "---------------------------DLL PROTOTYPES-------------------------------\n"
      "function long opt(\n"
      "\t long a,\n"
      "\t [ ref double b ],\n"
      "\t [ string c(12) ] )\n"
      "\n"
      "help\n"
      "function string va(\n"
      "\t ... )\n"
      "\n"
      "\n";
  // Must come before the subtraction below: with output shorter than `tail` the unsigned
  // difference would wrap and substr would throw, hiding what was printed.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The descriptions alone, without the prototypes.
  r = dump({"-p", "0x200", fixture("protos")});
  EXPECT_EQ(r.out,
            "---------------------------DLL USAGE DESCRIPTION------------------------\n"
            "global txt\n");
}

// The hint that dllf lives in mydll has a part of its own when the used DLLs are asked for alone
// (2). Adding the symbol table (0xa is 8 + 2) drops that part.
TEST(KicDump, DllHintsOnlyWithoutTheTables) {
  auto r = dump({"-p", "2", fixture("lst")});
  EXPECT_EQ(r.out,
            "---------------------------USED DLL'S-----------------------------------\n"
            "Used DLL\t= mydll\n"
            "\n"
            "---------------------------DLL HINTS------------------------------------\n"
            "function dllf                      (Hint: Located in DLL: mydll)\n");
  r = dump({"-p", "0xa", fixture("lst")});
  EXPECT_EQ(r.out.find("DLL HINTS"), std::string::npos);
  EXPECT_NE(r.out.find("SYMBOL TABLE"), std::string::npos);
}

TEST(KicDump, FlagsAloneAndTheFlagTest) {
  auto r = dump({"-p", "0x100", fixture("protos")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "---------------------------OBJECT FLAGS---------------------------------\n"
            "object_flags\t= 1=NOTRANSACTIONS  2=DEBUG  8=DLL  16=STICKY  \n");
  // The object has the flags 1, 2, 8 and 16, together 0x1b. The test passes when the asked bits
  // are all set: 0x12 (16 + 2) is a subset and gives 0, while 0x1f also asks for 4 and gives 1.
  // With -t the answer is the exit status and nothing is printed.
  struct Case {
    const char* test;
    int status;
  } cases[] = {{"0x1b", 0}, {"0x12", 0}, {"0x4", 1}, {"0x1f", 1}};
  for (const Case& c : cases) {
    r = dump({"-p", "0x100", "-t", c.test, fixture("protos")});
    EXPECT_EQ(r.status, c.status) << c.test;
    EXPECT_EQ(r.out, "") << c.test;
  }
}

// The cases are no object, a mask that is no number, a mask of zero, an unknown option and two
// objects. No object named "o" is made, since the usage text must come from the arguments.
TEST(KicDump, UsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-p", "x", "o"}, {"-p", "0", "o"}, {"-q", "o"}, {"a", "b"}}) {
    auto r = dump(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: "), std::string::npos);
  }
}

// Damaged objects: a clear fatal diagnostic and status 1.
TEST(KicDump, DamagedObjects) {
  ksetest::TempDir dir;
  const std::string good = ksetest::read_file(fixture("lst"));
  // `what` labels the case and names its directory; a '%' in `message` stands for the path, which
  // is not known until the file is written. The checksum is not made right after the edits, so the
  // message is searched for within the error text and others may stand beside it.
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string bad_magic = good;
  bad_magic[3] = 'X';
  std::string bad_sum = good;
  // XOR with a nonzero value changes the byte whatever it held, so the sum is certain to differ.
  bad_sum[good.size() - 3] ^= 0x20;  // in the identifiers
  std::string bad_op = good;
  bad_op[196 + 7] = 0x7c;  // the first body opcode: outside the table
  std::string bad_link = good;
  bad_link[196 + 125 + 5] = 0x40;  // SUB_LINK argument count beyond its record
  std::string bad_var = good;
  // The PUSH at position 7 has a two-byte operand, high byte first. Its variable is number 0, so
  // 0x40 in the high byte gives 0x4000, the 16384 of the expected message.
  bad_var[196 + 8] = 0x40;  // PUSH of variable 0x4000
  std::string bad_string = good;
  // PUSHS_B stands at position 29 and its one-byte operand, a string offset, at 30.
  bad_string[196 + 30] = 0x09;  // PUSHS_B into the middle of a string
  std::string renamed = good;
  std::string huge = good;
  // The section table starts at 48 with ten bytes an entry; entry 4 has its size at offset 4. 0x7f
  // in the leading byte claims about two gigabytes, far past the end of the file.
  huge[48 + 4 * 10 + 4] = 0x7f;  // size of the symbol table section
  Case cases[] = {
      {"magic", bad_magic, "object '%' not in proper format."},
      {"checksum", bad_sum, "Illegal checksum "},
      {"opcode", bad_op, "ERROR IN OBJECT CODE"},
      {"link", bad_link, "ERROR IN OBJECT CODE"},
      {"variable", bad_var, "Symbol number '16384' not found."},
      {"string", bad_string, "String with offset '9' not found."},
      {"section", huge, "Error "},
      {"short", good.substr(0, 100), "object '%' not in proper format."},
      {"renamed", renamed, "object '%' has incorrect path or name."},
  };
  for (const Case& c : cases) {
    ksetest::make_dirs(dir.file(c.what));
    // The name the path sum was made for, but for the renamed copy.
    const std::string path = dir.file(std::string(c.what) + (c.bytes == good ? "/other" : "/lst"));
    ksetest::write_file(path, c.bytes);
    auto r = dump({path});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    std::string message = c.message;
    size_t percent = message.find('%');
    if (percent != std::string::npos) message.replace(percent, 1, path);
    EXPECT_NE(r.err.find(message), std::string::npos) << c.what << "\n" << r.err;
    // AddressSanitizer also exits with status 1 by default, so the status alone would not tell a
    // refusal from a bad memory access.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << c.what << "\n" << r.err;
  }
  // The quiet checksum test ends with status 1 and no message.
  auto r = dump({"-p", "0x40", dir.file("checksum/lst")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("checksum"), std::string::npos) << r.err;
}

// A header that counts one real constant in an empty doubles section (the
// checksum made right): the object is refused as damaged, the empty section
// read without touching memory.
TEST(KicDump, EmptySectionWithACount) {
  ksetest::TempDir dir;
  std::string bytes = ksetest::read_file(fixture("protos"));
  ASSERT_FALSE(bytes.empty());
  // Points into the buffer of `bytes`, so the edits below change the string itself; `bytes` must
  // not be resized while `b` is in use.
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  // The count is the last two bytes of a ten-byte section entry, high byte first. It must be 0
  // beforehand, so that setting its second byte makes it exactly 1.
  const size_t count_at = KOBJ_OFFSET_SECTIONS + 10 * KOBJ_SEC_DOUBLES + 8;
  ASSERT_EQ(kobj_be16(b + count_at), 0);
  b[count_at + 1] = 1;
  ObjectHeader h;
  kobj_decode_header(b, &h);
  ASSERT_EQ(kobj_read_extension(b, bytes.size(), &h), 0);
  // The sum is taken with the old checksum still in the buffer, so its four bytes are subtracted
  // again. Both sums are worked out before kobj_put32 overwrites the field. Without a right
  // checksum the object could be refused for that instead of for its count.
  kobj_put32(b + KOBJ_OFFSET_CHECKSUM, kobj_file_sum(b, h) - kobj_byte_sum(b + KOBJ_OFFSET_CHECKSUM, 4));
  ksetest::make_dirs(dir.file("d"));
  const std::string path = dir.file("d/protos");
  ksetest::write_file(path, bytes);
  auto r = dump({path});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("object '" + path + "' not in proper format."), std::string::npos) << r.err;
  // UndefinedBehaviorSanitizer reports with these words and by default lets the program run on, so
  // neither the status nor the next check need show it.
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
}

// Every cut of the object and a run of single-byte changes: the program
// ends with 0 or 1 and says why, never crashing.
TEST(KicDump, TruncatedAndFlippedObjectsNeverCrash) {
  ksetest::TempDir dir;
  const std::string good = ksetest::read_file(fixture("lst"));
  ksetest::make_dirs(dir.file("d"));
  const std::string path = dir.file("d/lst");  // the name the path sum was made for
  std::vector<std::string> variants;
  // Cuts at 200, 261, 322 and so on. The first leaves four bytes of code, and later ones end
  // further into the code or in the tables behind it.
  for (size_t cut = 200; cut < good.size(); cut += 61) variants.push_back(good.substr(0, cut));
  std::string noise = ksetest::random_bytes(64, 31);
  for (size_t i = 0; i < 8; ++i) {
    std::string v = good;
    // Noise bytes are used in pairs, a position and a new value. The position falls from 196 to
    // 371, before the symbol table at 372: a byte of 30 gives 210 % 176 = 34, so 230. The cast
    // makes the position the same whether char is signed or not.
    size_t at = 196 + (static_cast<uint8_t>(noise[2 * i]) * 7u) % 176;  // within the code
    v[at] = noise[2 * i + 1];
    variants.push_back(v);
  }
  for (const std::string& v : variants) {
    ksetest::write_file(path, v);
    // The mask has all bits but 0x40, the quiet checksum test, which would end with status 1 and
    // no message and so fail the check for "Fatal Error: " below.
    auto r = dump({"-p", "0xffffffbf", path});
    // Status 0 is allowed because a changed byte may still decode, or equal the one it replaced; a
    // crash would show as some other status.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    if (r.status == 1) {
      EXPECT_NE(r.err.find("Fatal Error: "), std::string::npos) << r.err;
    }
  }
}

}  // namespace

}  // namespace kic_dump_test
