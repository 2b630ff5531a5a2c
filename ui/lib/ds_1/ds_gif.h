// Pixmaps as GIF images: the size and colour count of a GIF block, its first
// image decoded into a palette and 8-bit pixels, and a palette with pixels
// encoded as a GIF87a block. The graphics built-ins use these to pass
// pixmaps between application code and the display server.
//
// A palette entry is 0xRRGGBB (red in bits 16 to 23, blue in 0 to 7); a
// pixel is one colour index, rows from the top left. Every length, count
// and code read from a GIF block is checked before use: a malformed block
// gives false (ds_gif_error says why), never a read or write outside the
// buffers given.
#pragma once

#include <cstdint>

// True when data begins with "GIF87a" or "GIF89a" and holds an image
// descriptor (extension blocks before it are skipped). *colours is the
// size of the global colour table (0 without one), or that of the first
// image's local table when it has one; *width and *height are the first
// image's. A block that ends too early gives false.
bool ds_decompress_gif_info(const void* data, int32_t size, int32_t* colours, int32_t* width, int32_t* height);

// Decodes the first image. The global colour table, then the image's local
// one, is written into palette (a table larger than palette_capacity
// fails). *transparent is the index of the graphic-control extension before
// the image whose transparency flag is set, else -1. Interlaced rows land
// in display order. Decoding stops at the end code, when pixel_capacity
// pixels (or all of the image) are written, or at the end of the image's
// data blocks; pixels not decoded by then are 0. Data ending inside the
// image fails.
bool ds_decompress_gif(const void* data, int32_t size, uint32_t* palette, int32_t palette_capacity,
                       unsigned char* pixels, int32_t pixel_capacity, int32_t* transparent);

// Encodes width x height pixels with the palette (1 or more colours, the
// first 256 used) as a GIF87a block: a 256-entry global table that repeats
// a shorter palette, minimum code size 8, data blocks of at most 254
// bytes. *size gives the room in output and receives the encoded size;
// false when it does not fit or an argument is out of range.
bool ds_compress_gif(const uint32_t* palette, int32_t palette_count, const unsigned char* pixels, int32_t width,
                     int32_t height, unsigned char* output, int32_t* size);

// Why the last call of the three above on this thread gave false.
const char* ds_gif_error();
