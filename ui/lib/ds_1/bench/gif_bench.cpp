// GIF pixmaps against giflib in the same run: encoding a 1024 x 1024 image
// of 256 colours into memory, and decoding the same GIF block (ours
// encoded) back into a palette and pixels. The image is a photograph-like
// mix of smooth runs and noise. Prints the ratios of the medians.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test/bench/kse_bench.h"
#include "ui/lib/ds_1/ds_gif.h"

namespace {

// Both sides are 1024, so a pass handles 1,048,576 pixels, a product that fits an int where the
// giflib calls take kSide * kSide.
constexpr int kSide = 1024;

struct Image {
  std::vector<uint32_t> palette;
  std::vector<unsigned char> pixels;
};

// Built at the first call and kept. The fixed seed makes the generator give the same numbers in
// each run, so timings of different runs are for the same image.
const Image& image() {
  static const Image im = [] {
    Image made;
    std::mt19937 random(1024);
    for (int k = 0; k < 256; ++k) made.palette.push_back(random() & 0xFFFFFF);
    // Each index is a slow slope plus noise of 0 to 2, masked to the 256 palette entries. At x =
    // 160, y = 120 it is 10 + 10 + 19200 / 4096 = 4, so 24, plus the noise: 24 to 26.
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        made.pixels.push_back(static_cast<unsigned char>((x / 16 + y / 12 + (x * y) / 4096 + random() % 3) & 255));
    return made;
  }();
  return im;
}

// One buffer of four bytes a pixel, 4,194,304 in all, shared by both encoders and by encoded().
// Each use overwrites the last, which is why encoded() copies its result into a string.
std::vector<unsigned char>& output() {
  static std::vector<unsigned char> out(4 * kSide * kSide);
  return out;
}

// Our encoding of the image: the block both decoders read.
const std::string& encoded() {
  static const std::string gif = [] {
    const Image& im = image();
    // Goes in as the room in the buffer and comes back as the length of the encoded block.
    int32_t size = static_cast<int32_t>(output().size());
    if (!ds_compress_gif(im.palette.data(), 256, im.pixels.data(), kSide, kSide, output().data(), &size)) {
      fprintf(stderr, "gif_bench: encoding failed: %s\n", ds_gif_error());
      exit(1);
    }
    return std::string(reinterpret_cast<const char*>(output().data()), static_cast<size_t>(size));
  }();
  return gif;
}

void EncodeOurs(benchmark::State& state) {
  const Image& im = image();
  std::vector<unsigned char>& out = output();
  for (auto _ : state) {
    // Set again in each pass, because the call before replaced the capacity with the encoded
    // length.
    int32_t size = static_cast<int32_t>(out.size());
    bool ok = ds_compress_gif(im.palette.data(), 256, im.pixels.data(), kSide, kSide, out.data(), &size);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(size);
  }
}

// giflib writes through a callback: into a memory buffer here.
struct Sink {
  std::vector<unsigned char>* out;
  size_t used;
};
// Returns the count taken; giflib takes any other count as a failed write, so the 0 for a full
// buffer ends the encoding with an error.
int write_memory(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* sink = static_cast<Sink*>(gif->UserData);
  if (sink->out->size() - sink->used < static_cast<size_t>(n)) return 0;
  memcpy(sink->out->data() + sink->used, bytes, static_cast<size_t>(n));
  sink->used += static_cast<size_t>(n);
  return n;
}

void EncodeGiflib(benchmark::State& state) {
  const Image& im = image();
  std::vector<unsigned char> pixels = im.pixels;  // giflib takes non-const rows
  GifColorType colours[256];
  // The palette holds red, green and blue from the high byte down: 0x123456 becomes {0x12, 0x34,
  // 0x56}.
  for (int k = 0; k < 256; ++k)
    colours[k] = {static_cast<GifByteType>(im.palette[k] >> 16), static_cast<GifByteType>(im.palette[k] >> 8),
                  static_cast<GifByteType>(im.palette[k])};
  // giflib copies this map into each file it opens, so one map serves all passes and is freed once
  // after the loop.
  ColorMapObject* map = GifMakeMapObject(256, colours);
  for (auto _ : state) {
    Sink sink{&output(), 0};
    int error = 0;
    GifFileType* gif = EGifOpen(&sink, write_memory, &error);
    bool ok = gif && EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr) == GIF_OK &&
              EGifPutLine(gif, pixels.data(), kSide * kSide) == GIF_OK;
    // Closing writes the GIF trailer through the callback, so sink.used is complete only after
    // this call.
    if (gif) EGifCloseFile(gif, &error);
    if (!ok) state.SkipWithError("giflib encoding failed");
    benchmark::DoNotOptimize(sink.used);
  }
  GifFreeMapObject(map);
}

void DecodeOurs(benchmark::State& state) {
  const std::string& gif = encoded();
  std::vector<uint32_t> palette(256);
  std::vector<unsigned char> pixels(static_cast<size_t>(kSide) * kSide);
  for (auto _ : state) {
    int32_t colours = 0, w = 0, h = 0, transparent = 0;
    bool ok = ds_decompress_gif_info(gif.data(), static_cast<int32_t>(gif.size()), &colours, &w, &h) &&
              ds_decompress_gif(gif.data(), static_cast<int32_t>(gif.size()), palette.data(), 256, pixels.data(),
                                static_cast<int32_t>(pixels.size()), &transparent);
    if (!ok) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  // Compared once, outside the timed loop: the indices of the last pass must equal those of the
  // source image.
  if (pixels != image().pixels) state.SkipWithError("decoded pixels differ");
}

struct Source {
  const std::string* data;
  size_t at;
};
// Gives fewer bytes than asked for at the end of the data, which giflib treats as a failed read.
int read_memory(GifFileType* gif, GifByteType* bytes, int n) {
  auto* source = static_cast<Source*>(gif->UserData);
  size_t k = std::min(static_cast<size_t>(n), source->data->size() - source->at);
  memcpy(bytes, source->data->data() + source->at, k);
  source->at += k;
  return static_cast<int>(k);
}

void DecodeGiflib(benchmark::State& state) {
  const std::string& data = encoded();
  std::vector<unsigned char> pixels(static_cast<size_t>(kSide) * kSide);
  std::vector<uint32_t> palette(256);
  for (auto _ : state) {
    Source source{&data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, read_memory, &error);
    bool ok = gif != nullptr;
    GifRecordType record;
    // Passes over extension records, draining the sub-blocks of each, until the first record of
    // another kind. When the open failed, ok is false and record is not read here or below.
    while (ok && DGifGetRecordType(gif, &record) == GIF_OK && record == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      ok = DGifGetExtension(gif, &code, &ext) == GIF_OK;
      while (ok && ext) ok = DGifGetExtensionNext(gif, &ext) == GIF_OK;
    }
    ok = ok && record == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) == GIF_OK && gif->SColorMap &&
         DGifGetLine(gif, pixels.data(), kSide * kSide) == GIF_OK;
    // Packs the colours into the same 0xRRGGBB form as our decoder's palette. A GIF colour table
    // has at most 256 entries, so the vector has room for them.
    if (ok)
      for (int k = 0; k < gif->SColorMap->ColorCount; ++k) {
        const GifColorType& c = gif->SColorMap->Colors[k];
        palette[k] = static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
      }
    if (gif) DGifCloseFile(gif, &error);
    if (!ok) state.SkipWithError("giflib decoding failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  if (pixels != image().pixels) state.SkipWithError("giflib's pixels differ");
}

}  // namespace

int main(int argc, char** argv) {
  // Calling encoded() here builds the image and the block before a benchmark starts, so no timed
  // pass pays for them.
  printf("gif_bench: %dx%d pixels of 256 colours, %zu bytes encoded\n", kSide, kSide, encoded().size());
  benchmark::RegisterBenchmark("ds/EncodeGif", EncodeOurs);
  benchmark::RegisterBenchmark("giflib/EncodeGif", EncodeGiflib);
  benchmark::RegisterBenchmark("ds/DecodeGif", DecodeOurs);
  benchmark::RegisterBenchmark("giflib/DecodeGif", DecodeGiflib);
  ksebench::run_pairs(argc, argv,
                      {{"GIF encoding, 1024x1024 of 256 colours / giflib", "ds/EncodeGif", "giflib/EncodeGif", 2.0},
                       {"GIF decoding, 1024x1024 of 256 colours / giflib", "ds/DecodeGif", "giflib/DecodeGif", 2.0}});
  return 0;
}
