// klatdump: prints the records of a klat trace file as text, one line each:
// time, host, process id, category and what the record says.
//   klatdump [-t template] [file]     (no file or "-": standard input)
// The template chooses the categories (default: all). Exit status 0, or 1
// when the file cannot be read or holds a damaged record, 2 for bad usage;
// --help or -h prints the usage on standard output.
#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/klat/klat.h"
#include "general/lib/klat/tools/klatdump_driver.h"
#include "general/lib/tz/kelo_tz.h"

namespace {

// A NUL-terminated text at offset at, bounded by the body.
std::string text_at(const unsigned char* b, int length, int at) {
  std::string s;
  // A start at or past the end gives an empty text, so callers may pass offsets computed from the
  // record without checking them first.
  for (int i = at; i >= 0 && i < length && b[i]; ++i) s += static_cast<char>(b[i]);
  return s;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  // The characters are taken as unsigned because isprint is undefined for negative values other
  // than EOF.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (std::isprint(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // A newline comes out as \x0a, which keeps each record on one output line.
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string host_text(uint32_t hid) {
  char buf[INET_ADDRSTRLEN];
  in_addr a{};
  // The word goes in as stored, without swapping, because inet_ntop expects network byte order.
  a.s_addr = hid;
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}

// Copies the bytes because a word in the body need not be aligned. There is no bounds check here:
// the caller must have made sure that at + 4 does not exceed the length.
int32_t word_at(const unsigned char* b, int at) {
  int32_t v;
  std::memcpy(&v, b + at, 4);
  return v;
}

// SQL statement records; empty for a subtype or length not known here.
std::string describe_sql(uint16_t subtype, const unsigned char* b, int length) {
  // Indexed by subtype; the null entries have no action name, and of these 0 and 8 are handled by
  // their own branches.
  static const char* const kActions[] = {nullptr, "parse", "exec", "fetch", "break", "close",
                                         nullptr, nullptr, nullptr, "retry"};
  char buf[160];
  if (subtype == 0 && length >= 16) {
    uint16_t loc_length;
    std::memcpy(&loc_length, b + 14, 2);
    std::snprintf(buf, sizeof buf, "info stmt %d value %d", word_at(b, 4), word_at(b, 8));
    // The first text starts at 16 and the second lies loc_length bytes further on, so a loc_length
    // of 6 puts the SQL text at 22.
    return buf + std::string(" at ") + quoted(text_at(b, length, 16)) + " sql " +
           quoted(text_at(b, length, 16 + loc_length));
  }
  // The range test must come first, as it keeps the index inside the table.
  if (subtype < 10 && kActions[subtype] && length >= 16) {
    std::snprintf(buf, sizeof buf, "%s stmt %d", kActions[subtype], word_at(b, 12));
    return buf;
  }
  if (subtype == 10 && length >= 12) {
    std::snprintf(buf, sizeof buf, "fetch-id stmt %d id %d", word_at(b, 4), word_at(b, 8));
    return buf;
  }
  if (subtype == 8 && length >= 64) {
    // w(0) is the word at 8 and w(13) the one at 60, whose last byte is 63; hence the minimum
    // length of 64.
    auto w = [b](int k) { return word_at(b, 8 + 4 * k); };
    std::snprintf(buf, sizeof buf,
                  "statistics stmt %d parse %d exec %d/%d/%d/%d fetch %d/%d/%d/%d break %d/%d/%d/%d close %d",
                  word_at(b, 4), w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), w(8), w(9), w(10), w(11), w(12),
                  w(13));
    return buf;
  }
  return "";
}

// The body must hold at least two bytes, since the subtype is copied before the length is looked
// at. Known layouts are tried first, and whatever none of them accepts ends as a hex dump.
std::string describe(int category, const unsigned char* b, int length) {
  uint16_t subtype;
  std::memcpy(&subtype, b, 2);
  char buf[128];
  // A slow-call record wraps another one: its own subtype, the elapsed time at 4 and the inner
  // record from 8. Ten bytes are the least that leaves the inner record its two subtype bytes,
  // which the recursive call reads.
  if (subtype == KLAT_THRESHOLD_SUBTYPE && length >= 10) {
    std::snprintf(buf, sizeof buf, "slow %.6f s: ", length >= 8 ? klat_time_to_secs(word_at(b, 4)) : 0.0);
    return buf + describe(category, b + 8, length - 8);
  }
  // Database drivers' records.
  const auto statement = [&](int at) { return quoted(text_at(b, length, at)); };
  // Runs ahead of the category branches; an empty result means that the record is not a driver's
  // and the search goes on.
  if (std::string driver = klatdump_driver::describe(category, subtype, b, length, statement); !driver.empty())
    return driver;
  if (category == KLAT_PROC) {
    // A record too short for its subtype breaks out of the switch and is dumped as bytes. Subtypes
    // 3 and 4 need no length test because text_at stops at the end of the body.
    switch (subtype) {
      case 0:
        if (length >= 16) {
          uint16_t offset;
          std::memcpy(&offset, b + 4, 2);
          return "start user " + quoted(text_at(b, length, 16)) + " program " + quoted(text_at(b, length, 16 + offset));
        }
        break;
      case 1: return "exit";
      case 2:
        if (length >= 12) {
          uint32_t hid;
          std::memcpy(&hid, b + 4, 4);
          std::snprintf(buf, sizeof buf, "parent %s %d", host_text(hid).c_str(), word_at(b, 8));
          return buf;
        }
        break;
      case 3: return "settings " + quoted(text_at(b, length, 4));
      case 4: return "text " + quoted(text_at(b, length, 14));
      default: break;
    }
  }
  if (category == KLAT_SQL) {
    std::string sql = describe_sql(subtype, b, length);
    if (!sql.empty()) return sql;
  }
  std::snprintf(buf, sizeof buf, "subtype %u", subtype);
  std::string out = buf;
  if (length > 2) {
    out += " data";
    // At most 64 bytes are shown after the two of the subtype; a longer body ends in "...".
    int shown = length < 66 ? length : 66;
    for (int i = 2; i < shown; ++i) {
      // A blank comes before offset 2 and before each multiple of 4. The bytes 7 0 1 2 3 4 5 6 'x'
      // 'y' 0 of an sql record print as "subtype 7 data 0102 03040506 787900".
      std::snprintf(buf, sizeof buf, "%s%02x", i == 2 || i % 4 == 0 ? " " : "", b[i]);  // words as stored
      out += buf;
    }
    if (shown < length) out += " ...";
  }
  return out;
}

int usage(bool help) {
  return arg_usage(help, 2,
                   "usage: klatdump [-t template] [file]\n"
                   "Prints the records of a klat trace file as text, one line each (no file or\n"
                   "\"-\": standard input).\n"
                   "  -t template  the categories to print, a klat template (default: all)\n"
                   "Exit status: 0, 1 when the file cannot be read or holds a damaged record,\n"
                   "2 for bad usage.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before getopt, whose option string knows only -t and -h and would reject --help.
  if (arg_help_asked(argc, argv)) return usage(true);
  const char* selection = nullptr;
  int opt;
  while ((opt = getopt(argc, argv, "t:h")) != -1) {
    if (opt == 't')
      selection = optarg;
    else
      return usage(opt == 'h');
  }
  if (argc - optind > 1) return usage(false);
  std::string file = optind < argc ? argv[optind] : "-";
  kelo_tzset();
  klat_initiate_readonly();
  klat_file_name(file == "-" ? "" : file.c_str());
  // With a template every category starts at 0, so that only those it names are turned on; without
  // one, -1 sets all the bits. The read loop does no filtering of its own.
  for (int k = 0; k < KLAT_NCATEGORIES; ++k) klat_set_state(k, selection ? 0 : -1);
  if (selection && klat_handle_template(selection) != 0) {
    std::fprintf(stderr, "klatdump: bad template %s\n", quoted(selection).c_str());
    return 2;
  }
  const char* shown_name = file == "-" ? "standard input" : file.c_str();
  int count = 0;
  for (;;) {
    uint32_t hid;
    int32_t pid;
    uint16_t category;
    const unsigned char* body;
    int length;
    int rc = klat_read(&hid, &pid, &category, &body, &length);
    if (rc == 0) break;
    if (rc < 0) {
      // Standard output may be buffered, so it is flushed to put the records already read ahead of
      // the error message.
      std::fflush(stdout);
      std::fprintf(stderr, "klatdump: %s: cannot be read or damaged after %d records\n", shown_name, count);
      return 1;
    }
    ++count;
    const unsigned char* clock = klat_get_timestamp_from_buf(category, body, length);
    // A record for which the library finds no clock shows "-" as its time, so the number of
    // columns stays the same.
    std::string when = "-";
    if (clock) {
      HalClock c;
      // Seconds and nanoseconds are two adjacent 4-byte words in the body, copied because they
      // need not be aligned.
      std::memcpy(&c.seconds, clock, 4);
      std::memcpy(&c.nanoseconds, clock + 4, 4);
      when = klat_time_str(&c, nullptr);
    }
    std::printf("%s %s %d %s %s\n", when.c_str(), host_text(hid).c_str(), pid, klat_category_name(category),
                describe(category, body, length).c_str());
  }
  return 0;
}
