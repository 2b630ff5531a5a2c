// GIF pixmaps against independent programs: what we encode, netpbm's
// giftopnm reads as our pixels; what ImageMagick's convert writes
// (interlaced, local colour tables, transparency, 2 to 256 colours) we
// decode to what giftopnm reads. Malformed, cut and mutated blocks give
// false and never touch memory outside the buffers (the test runs under
// the sanitizers, with buffers of exactly the size given).
#include <random>

#include "test/support/kse_test.h"
#include "ui/lib/ds_1/ds_gif.h"

namespace {

using ksetest::run_program;
using ksetest::TempDir;

using Bytes = std::string;

struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel
};

// A binary PPM (P6, maxval 255) as giftopnm writes it.
Picture parse_ppm(const Bytes& ppm) {
  Picture pic;
  std::istringstream in(ppm);
  std::string magic;
  int maxval = 0;
  in >> magic >> pic.width >> pic.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return {};
  size_t at = static_cast<size_t>(in.tellg());
  if (ppm.size() - at < 3u * pic.width * pic.height) return {};
  for (int32_t k = 0; k < pic.width * pic.height; ++k, at += 3) {
    auto c = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(ppm[at + i])); };
    pic.rgb.push_back(c(0) << 16 | c(1) << 8 | c(2));
  }
  return pic;
}

// What giftopnm reads from a GIF block: its pixels, which of them are
// transparent (from its alpha output, a PBM in which 1 marks them), and
// its verbose report on standard error.
struct Netpbm {
  bool ok = false;
  Picture pic;
  std::vector<bool> transparent;
  std::string report;
};

Netpbm giftopnm(const Bytes& gif) {
  TempDir dir("gif");
  Netpbm got;
  if (!ksetest::write_file(dir.file("in.gif"), gif)) return got;
  auto run = run_program({"giftopnm", "-verbose", "-alphaout=" + dir.file("alpha.pbm"), dir.file("in.gif")});
  got.report = run.err;
  if (run.status != 0) return got;
  got.pic = parse_ppm(run.out);
  Bytes alpha = ksetest::read_file(dir.file("alpha.pbm"));
  got.transparent.assign(got.pic.rgb.size(), false);
  if (!alpha.empty()) {  // written only when the image has a transparent colour
    std::istringstream in(alpha);
    std::string magic;
    int w = 0, h = 0;
    in >> magic >> w >> h;
    in.get();
    size_t at = static_cast<size_t>(in.tellg());
    const size_t row_bytes = (static_cast<size_t>(w) + 7) / 8;
    if (magic != "P4" || w != got.pic.width || h != got.pic.height || alpha.size() - at < row_bytes * h) return got;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        got.transparent[static_cast<size_t>(y) * w + x] =
            (static_cast<unsigned char>(alpha[at + y * row_bytes + x / 8]) >> (7 - x % 8)) & 1;
  }
  got.ok = !got.pic.rgb.empty() || got.pic.width * got.pic.height == 0;
  return got;
}

// Our decoding of a block, into buffers of exactly the size asked for.
struct Decoded {
  bool info = false, ok = false;
  int32_t colours = -1, width = -1, height = -1, transparent = -2;
  std::vector<uint32_t> palette;
  std::vector<unsigned char> pixels;
  std::vector<uint32_t> rgb() const {
    std::vector<uint32_t> out;
    for (unsigned char p : pixels) out.push_back(p < palette.size() ? palette[p] : 0xFFFFFFFFu);
    return out;
  }
};

Decoded decode(const Bytes& gif, int32_t palette_capacity = 256, int64_t pixel_capacity = -1) {
  Decoded d;
  // A copy of exactly the block's size, so that a read past its end is seen.
  std::unique_ptr<unsigned char[]> data(new unsigned char[gif.size()]);
  memcpy(data.get(), gif.data(), gif.size());
  const auto size = static_cast<int32_t>(gif.size());
  d.info = ds_decompress_gif_info(data.get(), size, &d.colours, &d.width, &d.height);
  if (!d.info) return d;
  if (pixel_capacity < 0) pixel_capacity = static_cast<int64_t>(d.width) * d.height;
  d.palette.resize(static_cast<size_t>(palette_capacity));
  d.pixels.resize(static_cast<size_t>(pixel_capacity));
  d.ok = ds_decompress_gif(data.get(), size, d.palette.data(), palette_capacity, d.pixels.data(),
                           static_cast<int32_t>(pixel_capacity), &d.transparent);
  return d;
}

bool encode(const std::vector<uint32_t>& palette, const std::vector<unsigned char>& pixels, int32_t w, int32_t h,
            Bytes* gif, int32_t room = -1) {
  if (room < 0) room = static_cast<int32_t>(1024 + pixels.size() * 2);
  std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<size_t>(room)]);
  int32_t size = room;
  if (!ds_compress_gif(palette.data(), static_cast<int32_t>(palette.size()), pixels.data(), w, h, out.get(), &size))
    return false;
  gif->assign(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(size));
  return true;
}

// Images to encode: their palettes and pixels.
struct Image {
  std::vector<uint32_t> palette;
  std::vector<unsigned char> pixels;
  int32_t width, height;
};

Image make_image(int colours, int32_t w, int32_t h, const std::string& pattern, uint32_t seed) {
  Image im{{}, {}, w, h};
  std::mt19937 random(seed);
  for (int k = 0; k < colours; ++k) im.palette.push_back(random() & 0xFFFFFF);
  const int used = std::min(colours, 256);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int v = 0;
      if (pattern == "random") v = static_cast<int>(random() % used);
      if (pattern == "checker") v = (x / 3 + y / 3) % used;
      if (pattern == "flat") v = used - 1;
      if (pattern == "smooth") v = static_cast<int>((x / 7 + y / 5 + random() % 3) % used);
      im.pixels.push_back(static_cast<unsigned char>(v));
    }
  return im;
}

// Offsets of the data sub-blocks after the image descriptor of an encoded
// block; checks they are chained up to the zero block and the trailer.
bool sub_blocks_end_with_trailer(const Bytes& gif, size_t at, size_t* largest) {
  *largest = 0;
  while (at < gif.size()) {
    size_t n = static_cast<unsigned char>(gif[at]);
    if (n == 0) return at + 2 == gif.size() && gif[at + 1] == ';';
    *largest = std::max(*largest, n);
    at += 1 + n;
  }
  return false;
}

TEST(DsGif, EncodedImagesAreReadByGiftopnmAsTheirPixels) {
  struct Case {
    int colours;
    int32_t w, h;
    const char* pattern;
  } cases[] = {
      {2, 100, 100, "checker"},  // a 2-colour palette, repeated over the whole table
      {256, 257, 131, "random"}, // the table fills many times: clear codes at 12 bits
      {16, 640, 480, "smooth"},
      {7, 1000, 1000, "flat"},   // one colour: strings thousands of bytes long
      {300, 64, 48, "random"},   // more than 256 colours: the first 256 are used
      {1, 1, 1, "flat"},
      {3, 1, 700, "smooth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colours << " colours " << c.w << "x" << c.h << " " << c.pattern);
    Image im = make_image(c.colours, c.w, c.h, c.pattern, 77);
    Bytes gif;
    ASSERT_TRUE(encode(im.palette, im.pixels, c.w, c.h, &gif)) << ds_gif_error();

    // The fixed layout: GIF87a, flags 0xE7, 256 entries repeating the
    // palette, a descriptor at 0, 0 without a local table, code size 8.
    ASSERT_GT(gif.size(), 792u);
    EXPECT_EQ(gif.substr(0, 6), "GIF87a");
    EXPECT_EQ(static_cast<unsigned char>(gif[10]), 0xE7);
    const size_t used = std::min<size_t>(im.palette.size(), 256);
    for (size_t k = 0; k < 256; ++k) {
      uint32_t rgb = static_cast<unsigned char>(gif[13 + 3 * k]) << 16 |
                     static_cast<unsigned char>(gif[14 + 3 * k]) << 8 | static_cast<unsigned char>(gif[15 + 3 * k]);
      ASSERT_EQ(rgb, im.palette[k % used]) << "table entry " << k;
    }
    EXPECT_EQ(ksetest::hex(gif.data() + 781, 11), "2c00000000" + ksetest::hex(gif.data() + 6, 4) + "0008");
    size_t largest = 0;
    EXPECT_TRUE(sub_blocks_end_with_trailer(gif, 792, &largest));
    EXPECT_LE(largest, 254u);

    std::vector<uint32_t> want;
    for (unsigned char p : im.pixels) want.push_back(im.palette[p]);
    Netpbm peer = giftopnm(gif);
    ASSERT_TRUE(peer.ok) << peer.report;
    EXPECT_EQ(peer.pic.width, c.w);
    EXPECT_EQ(peer.pic.height, c.h);
    EXPECT_TRUE(peer.pic.rgb == want);

    Decoded d = decode(gif);
    ASSERT_TRUE(d.ok) << ds_gif_error();
    EXPECT_EQ(d.colours, 256);
    EXPECT_EQ(d.transparent, -1);
    EXPECT_TRUE(d.pixels == im.pixels);
  }
}

TEST(DsGif, OutputThatDoesNotFitGivesFalse) {
  Image im = make_image(16, 100, 100, "random", 5);
  Bytes gif;
  EXPECT_FALSE(encode(im.palette, im.pixels, 100, 100, &gif, 100));
  ASSERT_TRUE(encode(im.palette, im.pixels, 100, 100, &gif));
  const auto exact = static_cast<int32_t>(gif.size());
  Bytes again;
  EXPECT_TRUE(encode(im.palette, im.pixels, 100, 100, &again, exact));
  EXPECT_EQ(again, gif);
  for (int32_t room : {exact - 1, exact - 2, exact - 3, 792, 791, 0})
    EXPECT_FALSE(encode(im.palette, im.pixels, 100, 100, &again, room)) << room;

  // Arguments out of range.
  unsigned char out[2048];
  int32_t size = sizeof out;
  const uint32_t palette[1] = {0};
  const unsigned char pixels[4] = {};
  EXPECT_FALSE(ds_compress_gif(palette, 0, pixels, 2, 2, out, &size));
  EXPECT_FALSE(ds_compress_gif(palette, 1, pixels, 0, 2, out, &size));
  EXPECT_FALSE(ds_compress_gif(palette, 1, pixels, 2, 65536, out, &size));
  EXPECT_FALSE(ds_compress_gif(nullptr, 1, pixels, 2, 2, out, &size));
  EXPECT_EQ(size, static_cast<int32_t>(sizeof out));
  EXPECT_TRUE(ds_compress_gif(palette, 1, pixels, 2, 2, out, &size));
}

// ImageMagick's files, made from one picture in the test's folder.
class ImageMagickGif : public testing::Test {
 protected:
  static constexpr int32_t kW = 97, kH = 61;  // odd sizes: every interlace pass ends early
  void SetUp() override {
    Bytes ppm = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        ppm += static_cast<char>(x * 255 / (kW - 1));
        ppm += static_cast<char>(y * 255 / (kH - 1));
        ppm += static_cast<char>((x * y) & 255);
      }
    ASSERT_TRUE(ksetest::write_file(dir_.file("picture.ppm"), ppm));
  }
  // convert's output for its arguments around the picture.
  Bytes convert(const std::vector<std::string>& before, const std::vector<std::string>& after = {}) {
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), before.begin(), before.end());
    argv.push_back(dir_.file("picture.ppm"));
    argv.insert(argv.end(), after.begin(), after.end());
    argv.push_back("gif:" + dir_.file("out.gif"));
    auto run = run_program(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    return ksetest::read_file(dir_.file("out.gif"));
  }
  Bytes convert_input(const Bytes& gif, const std::vector<std::string>& args) {
    EXPECT_TRUE(ksetest::write_file(dir_.file("in.gif"), gif));
    std::vector<std::string> argv = {"convert", dir_.file("in.gif")};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("gif:" + dir_.file("out.gif"));
    auto run = run_program(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    return ksetest::read_file(dir_.file("out.gif"));
  }
  // Ours against giftopnm: the size, the colour count it reports, the
  // colours of every pixel and which pixels are transparent.
  static void expect_as_giftopnm(const Bytes& gif, const Decoded& d) {
    Netpbm peer = giftopnm(gif);
    ASSERT_TRUE(peer.ok) << peer.report;
    ASSERT_TRUE(d.ok) << ds_gif_error();
    EXPECT_EQ(d.width, peer.pic.width);
    EXPECT_EQ(d.height, peer.pic.height);
    const bool local = peer.report.find("Uses local colormap of " + std::to_string(d.colours) + " colors") !=
                       std::string::npos;
    const bool global =
        peer.report.find("Global color count = " + std::to_string(d.colours) + " ") != std::string::npos;
    EXPECT_TRUE(local || global) << d.colours << "\n" << peer.report;
    EXPECT_TRUE(d.rgb() == peer.pic.rgb);
    std::vector<bool> ours;
    for (unsigned char p : d.pixels) ours.push_back(p == d.transparent);
    EXPECT_TRUE(ours == peer.transparent) << "transparent index " << d.transparent;
  }
  TempDir dir_{"gifim"};
};

TEST_F(ImageMagickGif, DecodesAsGiftopnmReads) {
  struct Case {
    int colours;
    bool interlaced, transparent;
  } cases[] = {{2, false, false}, {3, true, false},  {7, false, true},   {16, true, true},
               {100, false, false}, {256, true, false}, {256, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colours << " colours" << (c.interlaced ? " interlaced" : "")
                                    << (c.transparent ? " transparent" : ""));
    Bytes gif = convert({}, {"-colors", std::to_string(c.colours)});
    if (c.transparent) {
      // The colour of a pixel in the middle becomes transparent.
      Decoded plain = decode(gif);
      ASSERT_TRUE(plain.ok);
      char colour[16];
      snprintf(colour, sizeof colour, "#%06X", plain.rgb()[kW * (kH / 2) + kW / 2]);
      gif = convert_input(gif, {"-transparent", colour});
    }
    if (c.interlaced) gif = convert_input(gif, {"-interlace", "GIF"});
    ASSERT_GT(gif.size(), 13u);
    const bool flagged = [&] {  // the descriptor's interlace flag, after IM's global table
      size_t at = 13 + ((gif[10] & 0x80) ? 3u * (2u << (gif[10] & 7)) : 0);
      while (at < gif.size() && gif[at] == '!') {
        at += 2;
        while (at < gif.size() && gif[at] != 0) at += 1 + static_cast<unsigned char>(gif[at]);
        ++at;
      }
      return at + 9 < gif.size() && gif[at] == ',' && (gif[at + 9] & 0x40);
    }();
    EXPECT_EQ(flagged, c.interlaced);

    Decoded d = decode(gif);
    expect_as_giftopnm(gif, d);
    EXPECT_EQ(d.transparent >= 0, c.transparent);
    if (c.interlaced) {  // the same pixels as the file without interlacing
      Decoded straight = decode(convert_input(gif, {"-interlace", "none"}));
      ASSERT_TRUE(straight.ok);
      EXPECT_TRUE(straight.rgb() == d.rgb());
    }
  }
}

// The top-level blocks of a GIF file: where each begins (after the header
// and global table); the last is the trailer.
std::vector<size_t> top_blocks(const Bytes& gif) {
  std::vector<size_t> at;
  size_t pos = 13 + ((gif[10] & 0x80) ? 3u * (2u << (gif[10] & 7)) : 0);
  while (pos < gif.size()) {
    at.push_back(pos);
    char kind = gif[pos];
    if (kind == ';') break;
    if (kind == ',') {
      unsigned char flags = gif[pos + 9];
      pos += 10 + ((flags & 0x80) ? 3u * (2u << (flags & 7)) : 0) + 1;
    } else {
      pos += 2;
    }
    while (pos < gif.size() && gif[pos] != 0) pos += 1 + static_cast<unsigned char>(gif[pos]);
    ++pos;
  }
  return at;
}

TEST_F(ImageMagickGif, LocalColourTable) {
  // Two frames of different colours: ImageMagick gives the second its own
  // table. Without the first frame, that image is the first.
  Bytes two = convert({"-size", "97x61", "xc:#102030"}, {"-colors", "32"});
  std::vector<size_t> blocks = top_blocks(two);
  size_t first = 0, second = 0;
  for (size_t k = 0; k < blocks.size(); ++k)
    if (two[blocks[k]] == ',') (first ? second : first) = k;
  ASSERT_TRUE(first && second) << ksetest::hex(two.data(), std::min<size_t>(two.size(), 64));
  ASSERT_TRUE(two[blocks[second] + 9] & 0x80) << "no local table";
  Bytes cut = two.substr(0, blocks[0]) + two.substr(blocks[first + 1]);
  Decoded d = decode(cut);
  expect_as_giftopnm(cut, d);
  EXPECT_EQ(d.colours, 2 << (two[blocks[second] + 9] & 7));

  // A palette too small for the table fails; one of its size does not.
  EXPECT_FALSE(decode(cut, d.colours - 1).ok);
  EXPECT_TRUE(decode(cut, d.colours).ok);
}

TEST_F(ImageMagickGif, FewerPixelsThanTheImage) {
  for (const char* interlace : {"none", "GIF"}) {
    SCOPED_TRACE(interlace);
    Bytes gif = convert({}, {"-colors", "64", "-interlace", interlace});
    Decoded whole = decode(gif);
    ASSERT_TRUE(whole.ok);
    for (int64_t room : {int64_t{0}, int64_t{1}, int64_t{kW * 10 + 3}, int64_t{kW * kH - 1}}) {
      Decoded part = decode(gif, 256, room);
      ASSERT_TRUE(part.ok) << room << ": " << ds_gif_error();
      EXPECT_TRUE(std::equal(part.pixels.begin(), part.pixels.end(), whole.pixels.begin())) << room;
    }
  }
}

// A GIF89a block of a 4-colour palette and one image of w x h whose LZW data
// (minimum code size 2) are the codes given, packed at the widths the
// decoder expects.
Bytes hand_made(int32_t w, int32_t h, const std::vector<int>& codes, int min_bits = 2) {
  Bytes gif = "GIF89a";
  auto put16 = [&](int v) {
    gif += static_cast<char>(v & 255);
    gif += static_cast<char>(v >> 8);
  };
  put16(w);
  put16(h);
  gif += "\xA1";  // global table of 4 entries
  gif += std::string("\0\0", 2);
  gif += std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
  gif += ",";
  put16(0);
  put16(0);
  put16(w);
  put16(h);
  gif += std::string(1, '\0');
  gif += static_cast<char>(min_bits);
  const int clear = 1 << min_bits;
  Bytes data;
  uint32_t acc = 0;
  int have = 0, bits = min_bits + 1, next = clear + 2;
  bool after_clear = true;
  for (int code : codes) {
    acc |= static_cast<uint32_t>(code) << have;
    have += bits;
    for (; have >= 8; have -= 8, acc >>= 8) data += static_cast<char>(acc & 255);
    if (code == clear) {
      bits = min_bits + 1;
      next = clear + 2;
      after_clear = true;
    } else if (after_clear) {
      after_clear = false;
    } else if (next < 4096) {
      if (++next == 1 << bits && bits < 12) ++bits;
    }
  }
  if (have > 0) data += static_cast<char>(acc & 255);
  for (size_t at = 0; at < data.size(); at += 255) {
    Bytes part = data.substr(at, 255);
    gif += static_cast<char>(part.size());
    gif += part;
  }
  gif += std::string(1, '\0');
  gif += ";";
  return gif;
}

TEST(DsGif, CodeStreams) {
  // Codes with minimum code size 2: 4 clear, 5 end, 6 the first entry.
  struct Case {
    const char* name;
    int32_t w, h;
    std::vector<int> codes;
    bool ok;
    std::vector<unsigned char> pixels;
  } cases[] = {
      {"literals", 4, 1, {4, 0, 1, 2, 3, 5}, true, {0, 1, 2, 3}},
      {"no clear first", 3, 1, {2, 1, 0, 5}, true, {2, 1, 0}},
      {"an entry: 0 1 then 01", 4, 1, {4, 0, 1, 6, 5}, true, {0, 1, 0, 1}},
      {"the entry being made (KwKwK)", 3, 1, {4, 3, 6, 5}, true, {3, 3, 3}},
      {"clear in the middle", 4, 1, {4, 1, 2, 4, 3, 0, 5}, true, {1, 2, 3, 0}},
      {"end before all pixels: the rest 0", 4, 1, {4, 3, 5}, true, {3, 0, 0, 0}},
      {"data end without end code", 2, 1, {4, 1}, true, {1, 0}},
      {"more codes than pixels", 2, 1, {4, 1, 2, 3, 3, 3, 5}, true, {1, 2}},
      {"an entry right after clear", 2, 1, {4, 6, 5}, false, {}},
      {"an entry after clear, later", 2, 1, {4, 0, 4, 7, 5}, false, {}},
      {"an entry not made yet", 4, 1, {4, 0, 7, 5}, false, {}},
      {"far beyond the table", 6, 1, {4, 0, 1, 2, 3, 14, 5}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes gif = hand_made(c.w, c.h, c.codes);
    Decoded d = decode(gif);
    ASSERT_TRUE(d.info);
    EXPECT_EQ(d.ok, c.ok) << ds_gif_error();
    if (c.ok) {
      EXPECT_TRUE(d.pixels == c.pixels);
    }
    if (c.ok && c.codes.back() == 5) {  // giftopnm agrees where the stream is complete
      Netpbm peer = giftopnm(gif);
      if (c.name != std::string("end before all pixels: the rest 0")) {
        ASSERT_TRUE(peer.ok) << peer.report;
        EXPECT_TRUE(peer.pic.rgb == d.rgb());
      }
    }
  }
  for (int bits : {0, 1, 9, 12}) EXPECT_FALSE(decode(hand_made(2, 1, {4, 0, 0, 5}, bits)).ok) << bits;
}

TEST(DsGif, FullTableWithoutClear) {
  // Literals until the table is full, and on at 12 bits without a clear
  // code: entries stop being made, the codes stay 12 bits wide.
  std::vector<int> codes = {4};
  std::vector<unsigned char> want;
  for (int k = 0; k < 6000; ++k) {
    codes.push_back((k * 7 / 3) % 4);
    want.push_back(static_cast<unsigned char>(codes.back()));
  }
  codes.push_back(6);  // the first entry: pixels 0 and 2
  want.push_back(0);
  want.push_back(2);
  codes.push_back(5);
  Bytes gif = hand_made(static_cast<int32_t>(want.size()), 1, codes);
  Decoded d = decode(gif);
  ASSERT_TRUE(d.ok) << ds_gif_error();
  EXPECT_TRUE(d.pixels == want);
  Netpbm peer = giftopnm(gif);
  ASSERT_TRUE(peer.ok) << peer.report;
  EXPECT_TRUE(peer.pic.rgb == d.rgb());
}

TEST(DsGif, BlocksThatEndEarlyOrAreNoGif) {
  Image im = make_image(4, 30, 20, "smooth", 3);
  Bytes gif;
  ASSERT_TRUE(encode(im.palette, im.pixels, 30, 20, &gif));
  for (size_t cut = 0; cut < gif.size(); ++cut) {
    Decoded d = decode(gif.substr(0, cut));
    EXPECT_EQ(d.info, cut >= 791) << cut;  // the descriptor is whole
    if (cut < gif.size() - 5) {
      EXPECT_FALSE(d.ok) << cut;
    }
  }
  const Bytes no_table = hand_made(2, 1, {4, 0, 1, 5});
  struct Case {
    const char* name;
    Bytes data;
    bool info;
  } cases[] = {
      {"GIF88a", "GIF88a" + gif.substr(6), false},
      {"trailer before an image", gif.substr(0, 781) + ";", false},
      {"unknown block", gif.substr(0, 781) + "X" + gif.substr(782), false},
      {"extension skipped", gif.substr(0, 781) + Bytes("!\xFE\x03" "abc\x00", 7) + gif.substr(781), true},
      {"extension without its end", gif.substr(0, 781) + Bytes("!\xFE\x03" "abc", 6), false},
      {"no global table", no_table.substr(0, 10) + Bytes(1, '\0') + no_table.substr(11, 2) + no_table.substr(25), true},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.data);
    EXPECT_EQ(d.info, c.info) << c.name;
  }
  Decoded none = decode(cases[5].data);
  EXPECT_EQ(none.colours, 0);
  EXPECT_TRUE(none.ok) << ds_gif_error();
  EXPECT_FALSE(ds_decompress_gif_info(nullptr, 10, nullptr, nullptr, nullptr));
  EXPECT_FALSE(ds_decompress_gif_info(gif.data(), -1, nullptr, nullptr, nullptr));
}

TEST(DsGif, TransparencyExtension) {
  // A graphic-control extension before the image gives the index when its
  // flag is set; a later one without the flag, or a plain-text block, ends it.
  Image im = make_image(4, 8, 8, "smooth", 9);
  Bytes gif;
  ASSERT_TRUE(encode(im.palette, im.pixels, 8, 8, &gif));
  const Bytes head = "GIF89a" + gif.substr(6, 775), image = gif.substr(781);
  const Bytes with = Bytes("!\xF9\x04\x01\x00\x00\x03\x00", 8), without = Bytes("!\xF9\x04\x00\x00\x00\x03\x00", 8);
  const Bytes text = Bytes("!\x01\x02xy\x00", 6);
  struct Case {
    Bytes blocks;
    int32_t transparent;
  } cases[] = {{"", -1}, {with, 3}, {with + without, -1}, {without + with, 3}, {with + text, -1}};
  for (const Case& c : cases) {
    Decoded d = decode(head + c.blocks + image);
    ASSERT_TRUE(d.ok) << ds_gif_error();
    EXPECT_EQ(d.transparent, c.transparent) << ksetest::hex(c.blocks.data(), c.blocks.size());
  }
}

TEST_F(ImageMagickGif, MutatedBlocks) {
  // Bytes changed, set to extremes, cut, inserted and repeated, with a
  // fixed seed: each variant decodes or fails, within its buffers.
  Image im = make_image(256, 60, 40, "smooth", 11);
  Bytes ours;
  ASSERT_TRUE(encode(im.palette, im.pixels, 60, 40, &ours));
  const std::vector<Bytes> bases = {ours, convert({}, {"-colors", "16", "-interlace", "GIF", "-transparent", "#000000"}),
                                    hand_made(20, 3, {4, 0, 1, 6, 8, 2, 3, 9, 4, 1, 1, 6, 5})};
  std::mt19937 random(20261219);
  int decoded = 0, total = 0;
  for (const Bytes& base : bases) {
    for (int round = 0; round < 1500; ++round, ++total) {
      Bytes m = base;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !m.empty(); ++e) {
        size_t at = random() % m.size();
        switch (random() % 6) {
          case 0: m[at] = static_cast<char>(random()); break;
          case 1: m[at] = static_cast<char>(random() % 2 ? 0xFF : 0x00); break;
          case 2: m[at] ^= static_cast<char>(1 << (random() % 8)); break;
          case 3: m.resize(at); break;
          case 4: m.insert(at, Bytes(1 + random() % 8, static_cast<char>(random()))); break;
          case 5: m.insert(at, m.substr(at, 1 + random() % 40)); break;
        }
      }
      Decoded probe = decode(m, 256, 0);
      if (!probe.info) continue;
      // Sizes from a mutated descriptor can be huge: at most 1M pixels.
      const int64_t pixels = std::min<int64_t>(int64_t{probe.width} * probe.height, 1 << 20);
      Decoded d = decode(m, 256, pixels);
      decoded += d.ok;
      // A smaller palette than the table always fails.
      if (probe.colours > 0) {
        EXPECT_FALSE(decode(m, probe.colours - 1, pixels).ok);
      }
    }
  }
  EXPECT_GT(decoded, total / 10);
}

}  // namespace
