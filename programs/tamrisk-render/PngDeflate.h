// The PNG writer's deflate: the stream stb_image_write's own compressor
// makes, bit for bit (its hash chains, its lazy matching, its fixed Huffman
// codes), but found several times faster. Its byte-at-a-time comparison of
// every candidate match was half the time of a picture of a long file.
#pragma once

namespace render {

// stbi_zlib_compress's contract: a zlib stream of data_len bytes of data,
// in a buffer from malloc (its length in *out_len); null when memory ran
// out.
unsigned char* pngDeflate(unsigned char* data, int data_len, int* out_len, int quality);

}  // namespace render
