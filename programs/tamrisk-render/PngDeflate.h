// The PNG writer's deflate: the stream stb_image_write's own compressor
// makes, bit for bit (its hash chains, its lazy matching, its fixed Huffman
// codes), but found several times faster. Its byte-at-a-time comparison of
// every candidate match was half the time of a picture of a long file.
//
// Around it, the rest of stb's PNG: each row's filter chosen as stb
// chooses it, and the chunks. The rows are filtered on several threads
// and the stream's checksum taken beside the deflate, which alone must
// go byte after byte.
#pragma once

#include <cstdint>
#include <vector>

namespace render {

// stbi_zlib_compress's contract: a zlib stream of data_len bytes of data,
// in a buffer from malloc (its length in *out_len); null when memory ran
// out.
unsigned char* pngDeflate(unsigned char* data, int data_len, int* out_len, int quality);

// The PNG stbi_write_png_to_mem makes of `rgb` (width x height pixels of
// 8-bit RGB, top row first) at its default compression, byte for byte;
// `threads` (1 or more) share the filtering. Throws std::bad_alloc.
std::vector<uint8_t> pngImage(const uint8_t* rgb, int width, int height, int threads);

}  // namespace render
