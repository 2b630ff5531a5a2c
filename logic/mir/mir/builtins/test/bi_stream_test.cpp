// The stream table and sequential streams: lines written and read back
// through files (checked against the file's bytes) and byte arrays, the
// line-reading modes, the big-endian integers, the full table, the handles
// a process leaves behind, directory listings against ls and status against
// the system's stat.
#include "logic/mir/mir/builtins/bi_stream.h"
#include "logic/mir/mir/builtins/bi_stream_int.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/nw_1/test/remote_fixture.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "test/support/kse_test.h"

namespace {

class BiStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : stream_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), rows.size());
    e = m.long_var("e", 0);
    link_quick_access("obj");
  }
  void TearDown() override { close_sio_tbl(m.proc()); }
  int32_t num(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  std::string str(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.sval(m.call(name, args)); }
  // A string variable's text up to its first NUL.
  std::string line_of(Symbol* sym) {
    std::string t = m.sval(sym);
    return t.substr(0, t.find('\0'));
  }
  std::string path(const char* name) { return dir.path() + "/" + name; }

  kvmtest::Machine m;
  ksetest::TempDir dir;
  Symbol* e = nullptr;
};

const std::vector<std::string> kLines = {"first line", "", "  blanks around  ", std::string(300, 'x'),
                                         "tab\there", "\xE9\xE8 latin-1", "last"};

TEST_F(BiStream, LinesRoundTripThroughAFile) {
  int32_t h = num("seq.open", {path("lines.txt"), "w"});
  ASSERT_GT(h, 0);
  for (const std::string& line : kLines) EXPECT_EQ(num("seq.puts", {line, h}), 0);
  EXPECT_EQ(num("seq.close", {h}), 0);
  std::string want;
  for (const std::string& line : kLines) want += line + "\n";
  EXPECT_EQ(ksetest::read_file(path("lines.txt")), want);

  h = num("seq.open", {path("lines.txt"), "r"});
  ASSERT_GT(h, 0);
  Symbol* buf = m.string_var("buf", 400, "", symflags::NOT_FIXED);
  for (const std::string& line : kLines) {
    ASSERT_EQ(num("seq.gets", {buf, 400, h}), 0);
    EXPECT_EQ(line_of(buf), line);
  }
  EXPECT_EQ(num("seq.gets", {buf, 400, h}), -1);
  EXPECT_EQ(num("seq.eof", {h}), 16);
  EXPECT_EQ(num("seq.close", {h}), 0);
}

TEST_F(BiStream, LinesRoundTripThroughAByteArray) {
  int32_t h = num("ims.openvba", {"w+", 16, 0});
  ASSERT_GT(h, 0);
  for (const std::string& line : kLines) EXPECT_EQ(num("ims.puts", {line, h}), 0);
  EXPECT_EQ(num("ims.rewind", {h}), 0);
  Symbol* buf = m.string_var("buf", 400, "", symflags::NOT_FIXED);
  for (const std::string& line : kLines) {
    ASSERT_EQ(num("ims.gets", {buf, 400, h}), 0);
    EXPECT_EQ(line_of(buf), line);
  }
  EXPECT_EQ(num("ims.gets", {buf, 400, h}), -1);
  EXPECT_EQ(num("ims.eof", {h}), 16);

  // A fixed array over a variable's own storage.
  Symbol* store = m.string_var("store", 8, "", 0);
  int32_t f = num("ims.openfba", {store, 100, "w"});
  ASSERT_GT(f, 0);
  EXPECT_EQ(num("ims.w.long", {0x01020304, f}), 0);
  EXPECT_EQ(num("ims.w.short", {0xA0B0, f}), 0);
  EXPECT_EQ(num("ims.flush", {f}), 0);
  EXPECT_EQ(std::string(store->v.p, 6), std::string("\x01\x02\x03\x04\xA0\xB0", 6));
  EXPECT_EQ(num("ims.close", {f}), 0);
}

TEST_F(BiStream, ByteArrayPropertiesThroughABasedVariable) {
  int32_t h = num("ims.openvba", {"w+"});
  ASSERT_GT(h, 0);
  EXPECT_EQ(num("ims.puts", {"abc", h}), 0);
  EXPECT_EQ(num("ims.flush", {h}), 0);
  Symbol* view = m.make("view", symflags::BASED | symflags::POINTER | symflags::STRING, 1);
  Symbol* size = m.long_var("size", -1);
  EXPECT_EQ(num("ims.getproperties", {h, view, size}), 0);
  EXPECT_EQ(m.lval(size), 4);
  EXPECT_EQ(std::string(view->v.p, 4), "abc\n");
  // A number is no buffer: the run-time error.
  Symbol* number = m.long_var("number", 0);
  EXPECT_EQ(num("ims.getproperties", {h, number}), -1);
  ASSERT_FALSE(m.errors.empty());
  EXPECT_NE(m.errors[0].find("Variable Byte Array Get Properties type violation of buffer argument"), std::string::npos);
  EXPECT_EQ(num("ims.close", {h}), 0);
}

// A variable pointed at a growing array's bytes keeps readable bytes when
// the array then grows (its storage moves) or closes (its storage goes):
// under the address sanitizer a read of the old storage would fail. The
// array itself goes on with all it holds; the bytes are let go of at the
// end of the process.
TEST_F(BiStream, PropertiesStayReadableWhenTheArrayGrowsOrCloses) {
  int32_t h = num("ims.openvba", {"w+", 8, 0});
  ASSERT_GT(h, 0);
  EXPECT_EQ(num("ims.puts", {"abcdef", h}), 0);
  Symbol* view = m.make("view", symflags::BASED | symflags::POINTER | symflags::STRING, 1);
  ASSERT_EQ(num("ims.getproperties", {h, view}), 0);
  ASSERT_EQ(view->length, 7);
  // Written in place: the variable sees it (the same storage).
  EXPECT_EQ(num("ims.seek", {0, 0, h}), 0);
  EXPECT_EQ(str("ims.putc$", {"A", h}), "A");
  EXPECT_EQ(std::string(view->v.p, 7), "Abcdef\n");
  // Growing far past the first storage moves the array.
  EXPECT_EQ(num("ims.seek", {0, 2, h}), 7);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(num("ims.puts", {std::string(50, static_cast<char>('a' + i % 26)), h}), 0);
  EXPECT_EQ(std::string(view->v.p, 7), "Abcdef\n");
  Symbol* size = m.long_var("size", 0);
  Symbol* whole = m.make("whole", symflags::BASED | symflags::POINTER | symflags::STRING, 1);
  ASSERT_EQ(num("ims.getproperties", {h, whole, size}), 0);
  EXPECT_EQ(m.lval(size), 7 + 200 * 51);
  EXPECT_EQ(std::string(whole->v.p, 7), "Abcdef\n");
  EXPECT_EQ(std::string(whole->v.p + 7, 3), "aaa");
  // A seek past the end grows it too.
  EXPECT_EQ(num("ims.seek", {100000, 0, h}), 100000);
  EXPECT_EQ(std::string(whole->v.p + 7, 3), "aaa");
  // Closed, the array's storage would be gone.
  ASSERT_EQ(num("ims.getproperties", {h, whole, size}), 0);
  EXPECT_EQ(num("ims.close", {h}), 0);
  EXPECT_EQ(std::string(whole->v.p, 7), "Abcdef\n");
  EXPECT_EQ(std::string(view->v.p, 7), "Abcdef\n");

  // A fixed array lends the variable's own storage: nothing is kept.
  Symbol* store = m.string_var("store", 8, "12345678", 0);
  int32_t f = num("ims.openfba", {store, 8, "r"});
  ASSERT_EQ(num("ims.getproperties", {f, view, size}), 0);
  EXPECT_EQ(view->v.p, store->v.p);
  EXPECT_EQ(num("ims.close", {f}), 0);
  // The process's end lets the kept storage go (the leak check of the
  // sanitizer sees the rest).
  close_sio_tbl(m.proc());
}

// Processes that borrow an array's storage and end while the array stays
// open and grows: each end strikes the process off the borrowers, so the
// array's moves keep nothing for it, and a block kept for it alone is freed
// at its end. The rows of kept blocks stay bounded however many borrowers
// came and went.
TEST_F(BiStream, EndedBorrowersOfAnOpenArrayKeepNothing) {
  int32_t h = num("ims.openvba", {"w+", 8, 0});
  ASSERT_GT(h, 0);
  ASSERT_EQ(num("ims.puts", {"abc", h}), 0);
  Symbol* view = m.make("view", symflags::BASED | symflags::POINTER | symflags::STRING, 1);
  std::vector<proces_header> borrowers(200);
  for (size_t i = 0; i < borrowers.size(); ++i) {
    proces_header* p = &borrowers[i];
    p->pid = static_cast<int32_t>(100 + i);
    cpu.proc = p;
    ASSERT_EQ(num("ims.getproperties", {h, view}), 0);
    // Half of them see the array move while they live.
    if (i % 2 == 0) {
      ASSERT_EQ(num("ims.puts", {std::string(64, 'x'), h}), 0);
    }
    cpu.proc = m.proc();
    close_sio_tbl(p);
    ASSERT_EQ(num("ims.puts", {std::string(64, 'y'), h}), 0);
    EXPECT_EQ(sio_kept_blocks(), 0u) << "after borrower " << i;
  }
  // A living borrower still gets its block kept when the array moves.
  ASSERT_EQ(num("ims.getproperties", {h, view}), 0);
  ASSERT_EQ(num("ims.puts", {std::string(100000, 'z'), h}), 0);
  EXPECT_EQ(sio_kept_blocks(), 1u);
  EXPECT_EQ(num("ims.close", {h}), 0);
  close_sio_tbl(m.proc());
  EXPECT_EQ(sio_kept_blocks(), 0u);
}

TEST_F(BiStream, BigEndianIntegersAndBlocks) {
  int32_t h = num("seq.open", {path("ints.bin"), "w"});
  EXPECT_EQ(num("seq.w.long", {-2, h}), 0);
  EXPECT_EQ(num("seq.w.short", {0x12345, h}), 0);
  Symbol* block = m.string_var("block", 4, "abcd");
  EXPECT_EQ(num("seq.write", {block, 10, h}), 4);  // no more than the variable holds
  EXPECT_EQ(num("seq.close", {h}), 0);
  EXPECT_EQ(ksetest::hex(ksetest::read_file(path("ints.bin")).data(), 10), "fffffffe234561626364");

  h = num("seq.open", {path("ints.bin"), "r"});
  EXPECT_EQ(num("seq.r.long", {h}), -2);
  EXPECT_EQ(num("seq.r.short", {h}), 0x2345);
  EXPECT_EQ(num("seq.tell", {h}), 6);
  Symbol* small = m.string_var("small", 2, "");
  EXPECT_EQ(num("seq.read", {small, 100, h}), 2);  // the declared size bounds the read
  EXPECT_EQ(std::string(small->v.p, 2), "ab");
  EXPECT_EQ(str("seq.getc$", {h}), "c");
  EXPECT_EQ(str("seq.ungetc$", {"c", h}), "c");
  EXPECT_EQ(str("seq.getc$", {h}), "c");
  EXPECT_EQ(str("seq.getc$", {h}), "d");
  EXPECT_EQ(str("seq.getc$", {h}), "");
  EXPECT_EQ(num("seq.eof", {h}), 16);
  EXPECT_EQ(num("seq.clearerr", {h}), 0);
  EXPECT_EQ(num("seq.eof", {h}), 0);
  EXPECT_EQ(num("seq.seek", {-2, 2, h}), 8);
  EXPECT_EQ(str("seq.getc$", {h}), "c");
  EXPECT_EQ(num("seq.skip", {-5, h}), 4);
  EXPECT_EQ(num("seq.r.short", {h}), 0x2345);
  EXPECT_EQ(num("seq.close", {h}), 0);
}

TEST_F(BiStream, GetsModes) {
  ksetest::write_file(path("modes.txt"), "abcdefgh\r\nxyz\nabcd\nlast");
  Symbol* buf = m.string_var("buf", 4, "", symflags::NOT_FIXED);
  Symbol* cut = m.long_var("cut", -1);
  // Mode 1: pieces, the flag set on all but the last piece of a line; a CR
  // LF right after a full piece is consumed whole.
  int32_t h = num("seq.open", {path("modes.txt"), "r"});
  struct Step {
    int32_t rc;
    const char* text;
    int32_t cut;
  };
  const Step mode1[] = {{0, "abcd", 1}, {0, "efgh", 0}, {0, "xyz", 0}, {0, "abcd", 0}, {0, "last", 0}, {-1, "", 0}};
  for (const Step& s : mode1) {
    ASSERT_EQ(num("seq.gets", {buf, 10, h, 1, cut}), s.rc) << s.text;
    if (s.rc == 0) {
      EXPECT_EQ(line_of(buf), s.text);
    }
    EXPECT_EQ(m.lval(cut), s.cut) << s.text;
  }
  num("seq.close", {h});
  // Mode 0: the rest of a long line is dropped. Mode 2: a last line without
  // a line feed is refused.
  for (int mode : {0, 2}) {
    h = num("seq.open", {path("modes.txt"), "r"});
    const Step steps[] = {{0, "abcd", 1}, {0, "xyz", 0}, {0, "abcd", 0}, {mode == 0 ? 0 : -1, "last", mode == 0 ? 0 : 1}};
    for (const Step& s : steps) {
      ASSERT_EQ(num("seq.gets", {buf, 10, h, mode, cut}), s.rc) << mode << " " << s.text;
      if (s.rc == 0) {
        EXPECT_EQ(line_of(buf), s.text);
      }
      EXPECT_EQ(m.lval(cut), s.cut) << mode << " " << s.text;
    }
    num("seq.close", {h});
  }
}

TEST_F(BiStream, SpoolLineAndPutc) {
  int32_t h = num("seq.open", {path("spool.txt"), "w"});
  Symbol* line = m.string_var("line", 8, "ab", symflags::FIXED);
  EXPECT_EQ(num("seq.spool.line", {line, h}), 0);
  EXPECT_EQ(std::string(line->v.p, 8), std::string(8, '\0'));  // cleared
  Symbol* blank = m.string_var("blank", 5, "", symflags::FIXED);
  EXPECT_EQ(num("seq.spool.line", {blank, h}), 0);
  EXPECT_EQ(str("seq.putc$", {"xyz", h}), "x");
  EXPECT_EQ(str("seq.putc$", {"", h}), "");
  EXPECT_EQ(num("seq.close", {h}), 0);
  EXPECT_EQ(ksetest::read_file(path("spool.txt")), "ab\n\nx");
}

TEST_F(BiStream, BadHandlesAndFailedOpens) {
  for (int32_t h : {0, 353, -1, 7}) {
    e->v.l = 0;
    EXPECT_EQ(num("seq.close", {h}), -1) << h;
    EXPECT_EQ(e->v.l, 9) << h;
  }
  EXPECT_EQ(num("seq.eof", {0}), -1);
  EXPECT_EQ(num("seq.error", {0}), 0);
  EXPECT_EQ(str("seq.getc$", {400}), "");
  EXPECT_EQ(num("fstat.info", {0}), 2);
  EXPECT_EQ(num("pipe.open", {"ls", "r"}), -1);
  // A directory handle is not a stream.
  int32_t d = num("dir.open", {dir.path()});
  ASSERT_GT(d, 0);
  e->v.l = 0;
  EXPECT_EQ(num("seq.puts", {"x", d}), -1);
  EXPECT_EQ(e->v.l, 9);
  EXPECT_EQ(num("dir.close", {d}), 0);
  // A missing file: -errno, and the entry is given back.
  EXPECT_EQ(num("seq.open", {path("missing/file"), "r"}), -2);
  EXPECT_EQ(e->v.l, 2);
  int32_t h = num("seq.open", {path("new.txt"), "w"});
  EXPECT_EQ(h, 1);
  EXPECT_EQ(num("seq.close", {h}), 0);
}

TEST_F(BiStream, TableHolds352AndThe353rdIsRefused) {
  ksetest::write_file(path("one.txt"), "1\n");
  std::vector<int32_t> handles;
  for (int i = 0; i < SIO_TABLE_SIZE; ++i) {
    int32_t h = num("seq.open", {path("one.txt"), "r"});
    ASSERT_EQ(h, i + 1);
    handles.push_back(h);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(num("seq.open", {path("one.txt"), "r"}), -11);
  EXPECT_EQ(num("ims.openvba", {"w+"}), -11);
  EXPECT_EQ(num("dir.open", {dir.path()}), -11);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Internal file table is full (352)"), std::string::npos) << log;
  // Every one works; a freed entry is the next one given.
  Symbol* buf = m.string_var("buf", 4, "", symflags::NOT_FIXED);
  EXPECT_EQ(num("seq.gets", {buf, 4, 352}), 0);
  EXPECT_EQ(line_of(buf), "1");
  EXPECT_EQ(num("seq.close", {100}), 0);
  EXPECT_EQ(num("seq.open", {path("one.txt"), "r"}), 100);
  // The process ends: all its entries are closed.
  close_sio_tbl(m.proc());
  EXPECT_EQ(num("seq.eof", {1}), -1);
  EXPECT_EQ(num("seq.open", {path("one.txt"), "r"}), 1);
}

TEST_F(BiStream, OnlyTheEndingProcessLosesItsStreams) {
  int32_t mine = num("seq.open", {path("a.txt"), "w"});
  proces_header other{};
  proces_header* saved = cpu.proc;
  cpu.proc = &other;
  int32_t theirs = sio_tbl_find_free();
  cpu.proc = saved;
  ASSERT_GT(theirs, 0);
  sio_tbl_fill_free(theirs, nullptr, nullptr, SIO_FILE, -1);
  close_sio_tbl(&other);
  EXPECT_EQ(num("seq.puts", {"still open", mine}), 0);
  EXPECT_EQ(num("seq.close", {mine}), 0);
  EXPECT_EQ(ksetest::read_file(path("a.txt")), "still open\n");
  Symbol* h = m.long_var("h", theirs);
  EXPECT_EQ(get_sio(h), nullptr);
}

TEST_F(BiStream, DirectoryListingsAgreeWithLs) {
  ksetest::make_dirs(path("tree/sub/deeper"));
  for (const char* f : {"tree/a.txt", "tree/b.dat", "tree/sub/c.txt", "tree/sub/deeper/d.txt"})
    ksetest::write_file(path(f), "data");
  auto listing = [&](int32_t h, int32_t mask) {
    std::vector<std::string> names;
    for (;;) {
      std::string n = str("dir.entry", {h, mask});
      if (n.empty()) break;
      names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    std::sort(out.begin(), out.end());
    return out;
  };
  int32_t h = num("dir.open", {path("tree")});
  ASSERT_GT(h, 0);
  EXPECT_EQ(listing(h, 0), lines(ksetest::shell_output("ls -A " + ksetest::shell_quote(path("tree")))));
  EXPECT_EQ(num("dir.rewind", {h}), 0);
  EXPECT_EQ(listing(h, 4), lines(ksetest::shell_output("find " + ksetest::shell_quote(path("tree")) +
                                                       " -mindepth 1 -maxdepth 1 -type f -printf '%f\\n'")));
  EXPECT_EQ(num("dir.rewind", {h}), 0);
  Symbol* kind = m.long_var("kind", 0);
  Symbol* mode = m.long_var("mode", 0);
  Symbol* size = m.long_var("size", 0);
  std::string first = str("dir.entry", {h, 1, kind, mode, size});
  EXPECT_EQ(first, "sub");
  EXPECT_EQ(m.lval(kind), 1);
  EXPECT_EQ(num("dir.close", {h}), 0);

  int32_t t = num("dir.open.tree", {path("tree"), 0});
  ASSERT_GT(t, 0);
  std::vector<std::string> all = listing(t, 4);
  EXPECT_EQ(all, lines(ksetest::shell_output("find " + ksetest::shell_quote(path("tree")) + " -type f")));
  EXPECT_EQ(num("dir.close", {t}), 0);
  EXPECT_EQ(num("dir.open", {path("nothing")}), -2);
}

TEST_F(BiStream, FstatInfoAgreesWithStat) {
  ksetest::write_file(path("st.txt"), std::string(1234, 'q'));
  chmod(path("st.txt").c_str(), 0640);
  int32_t h = num("seq.open", {path("st.txt"), "r"});
  Symbol* out[10];
  for (auto& s : out) s = m.long_var("", -1);
  EXPECT_EQ(num("fstat.info", {h, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8], out[9]}), 0);
  std::string st = ksetest::shell_output("stat -c '%s %f %i %u %g %h %Z %Y %X' " + ksetest::shell_quote(path("st.txt")));
  unsigned long long size, mode_hex, inode, uid, gid, links, ct, mt, at;
  ASSERT_EQ(std::sscanf(st.c_str(), "%llu %llx %llu %llu %llu %llu %llu %llu %llu", &size, &mode_hex, &inode, &uid, &gid,
                        &links, &ct, &mt, &at),
            9);
  EXPECT_EQ(m.lval(out[0]), static_cast<int32_t>(size));
  EXPECT_EQ(m.lval(out[1]), static_cast<int32_t>(mode_hex & 0xFFFF));
  EXPECT_EQ(m.lval(out[2]), static_cast<int32_t>(inode & 0xFFFF));
  EXPECT_EQ(m.lval(out[4]), static_cast<int32_t>(uid & 0xFFFF));
  EXPECT_EQ(m.lval(out[5]), static_cast<int32_t>(gid & 0xFFFF));
  EXPECT_EQ(m.lval(out[6]), static_cast<int32_t>(links));
  EXPECT_EQ(m.lval(out[7]), static_cast<int32_t>(ct));
  EXPECT_EQ(m.lval(out[8]), static_cast<int32_t>(mt));
  EXPECT_EQ(m.lval(out[9]), static_cast<int32_t>(at));
  // Fewer outputs: only those are stored.
  Symbol* only = m.long_var("only", -1);
  EXPECT_EQ(num("fstat.info", {h, only}), 0);
  EXPECT_EQ(m.lval(only), 1234);
  EXPECT_EQ(num("seq.close", {h}), 0);
}

TEST_F(BiStream, LocksConflictAcrossOpens) {
  ksetest::write_file(path("lock.dat"), std::string(100, 'l'));
  int32_t a = num("seq.open", {path("lock.dat"), "r+"});
  int32_t b = num("seq.open", {path("lock.dat"), "r+"});
  EXPECT_EQ(num("seq.lock", {2, 0, 10, a}), 0);
  EXPECT_EQ(num("seq.lock", {2, 5, 10, b}), -13);
  EXPECT_EQ(e->v.l, 13);
  EXPECT_EQ(num("seq.lock", {2, 10, 10, b}), 0);
  EXPECT_EQ(num("seq.unlock", {2, 0, 10, a}), 0);
  EXPECT_EQ(num("seq.lock", {2, 5, 5, b}), 0);
  EXPECT_EQ(num("seq.lock", {2, 0, 0, b}), -1);  // a range needs a length
  EXPECT_EQ(num("seq.lock", {9, 0, 0, b}), -22);
  EXPECT_EQ(num("seq.islocked", {2, 0, 10, a}), -22);
  EXPECT_EQ(e->v.l, 22);
  e->v.l = 0;
  EXPECT_EQ(num("seq.lock", {2, 0, 10, 999}), -1);  // no such handle
  EXPECT_EQ(e->v.l, 9);
  EXPECT_EQ(num("seq.close", {a}), 0);
  EXPECT_EQ(num("seq.close", {b}), 0);
}

// Files of the loopback file server: the lock calls go to the server, which
// holds each open's locks apart, so a range one open locked is locked for
// the other until it is unlocked.
TEST_F(BiStream, RemoteLocksAreAskedOfTheFileServer) {
  nwtest::RemoteHost host;
  // The host's installation names the file server: the root of this
  // process, whatever an earlier test left in KSE or read from it.
  ksetest::ScopedEnv kse("KSE", nwtest::root());
  al_env_forget();
  ksetest::write_file(path("far.dat"), std::string(100, 'f'));
  const std::string far = "localhost!" + path("far.dat");
  int32_t a = num("seq.open", {far, "r+"});
  int32_t b = num("seq.open", {far, "r+"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(num("seq.islocked", {2, 0, 10, b}), 0);
  EXPECT_EQ(num("seq.lock", {2, 0, 10, a}), 0);
  EXPECT_EQ(num("seq.islocked", {2, 0, 10, b}), 1);
  EXPECT_EQ(num("seq.islocked", {2, 20, 10, b}), 0);
  EXPECT_EQ(num("seq.unlock", {2, 0, 10, a}), 0);
  EXPECT_EQ(num("seq.islocked", {2, 0, 10, b}), 0);
  EXPECT_EQ(num("seq.close", {a}), 0);
  EXPECT_EQ(num("seq.close", {b}), 0);
}

}  // namespace
