#include "programs/tamrisk-render/PngDeflate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace render {

namespace {

constexpr int kHashSize = 16384;  // stb's table, so that its chains are these
constexpr int kWindow = 32768;
constexpr int kLongestMatch = 258;

uint32_t hash3(const unsigned char* d) {
    uint32_t h = d[0] + (d[1] << 8) + (static_cast<uint32_t>(d[2]) << 16);
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 4;
    h += h >> 17;
    h ^= h << 25;
    h += h >> 6;
    return h;
}

// How many bytes from a and b are equal, up to limit and the longest
// match: eight at a time, where stb takes one.
int matchLength(const unsigned char* a, const unsigned char* b, int limit) {
    if (limit > kLongestMatch) limit = kLongestMatch;
    int i = 0;
    for (; i + 8 <= limit; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + __builtin_ctzll(x ^ y) / 8;  // little-endian: the first byte is the lowest
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

int reverseBits(int code, int bits) {
    int r = 0;
    while (bits--) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

struct BitWriter {
    std::vector<unsigned char>& out;
    uint32_t buffer = 0;
    int count = 0;
    void add(uint32_t code, int bits) {
        buffer |= code << count;
        count += bits;
        while (count >= 8) {
            out.push_back(static_cast<unsigned char>(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    void huffman(int bits, int code) { add(static_cast<uint32_t>(reverseBits(code, bits)), bits); }
    // Deflate's fixed codes: literals, the end, lengths.
    void symbol(int n) {
        if (n <= 143) huffman(8, 0x30 + n);
        else if (n <= 255) huffman(9, 0x190 + n - 144);
        else if (n <= 279) huffman(7, n - 256);
        else huffman(8, 0xc0 + n - 280);
    }
};

}  // namespace

unsigned char* pngDeflate(unsigned char* data, int data_len, int* out_len, int quality) try {
    static const unsigned short lengthc[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 259};
    static const unsigned char lengtheb[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const unsigned short distc[] = {1,   2,   3,   4,    5,    7,    9,    13,   17,   25,    33,
                                           49,  65,  97,  129,  193,  257,  385,  513,  769,  1025,  1537,
                                           2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32768};
    static const unsigned char disteb[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    if (quality < 5) quality = 5;
    // Each chain: the latest positions of its hash, oldest first; at
    // 2 x quality the older half goes, as in stb.
    const int chain = 2 * quality;
    std::vector<int32_t> positions(static_cast<size_t>(kHashSize) * chain);
    std::vector<int32_t> lengths(kHashSize, 0);
    std::vector<unsigned char> out;
    out.reserve(static_cast<size_t>(data_len) / 2 + 64);
    out.push_back(0x78);  // deflate, a 32 KB window
    out.push_back(0x5e);
    BitWriter w{out};
    w.add(1, 1);  // the final block
    w.add(1, 2);  // of fixed codes

    int i = 0;
    while (i < data_len - 3) {
        int h = static_cast<int>(hash3(data + i) & (kHashSize - 1)), best = 3;
        int bestAt = -1;
        int32_t* list = &positions[static_cast<size_t>(h) * chain];
        int n = lengths[h];
        for (int j = 0; j < n; ++j) {
            if (list[j] > i - kWindow) {
                const int d = matchLength(data + list[j], data + i, data_len - i);
                if (d >= best) best = d, bestAt = list[j];
            }
        }
        if (n == chain) {
            std::memmove(list, list + quality, sizeof(int32_t) * quality);
            n = lengths[h] = quality;
        }
        list[lengths[h]++] = i;

        if (bestAt >= 0) {
            // Lazy matching: a longer match from the next byte makes this
            // one a literal.
            h = static_cast<int>(hash3(data + i + 1) & (kHashSize - 1));
            const int32_t* next = &positions[static_cast<size_t>(h) * chain];
            const int m = lengths[h];
            for (int j = 0; j < m; ++j) {
                if (next[j] > i - (kWindow - 1) &&
                    matchLength(data + next[j], data + i + 1, data_len - i - 1) > best) {
                    bestAt = -1;
                    break;
                }
            }
        }

        if (bestAt >= 0) {
            const int d = i - bestAt;
            int j = 0;
            while (best > lengthc[j + 1] - 1) ++j;
            w.symbol(j + 257);
            if (lengtheb[j]) w.add(static_cast<uint32_t>(best - lengthc[j]), lengtheb[j]);
            j = 0;
            while (d > distc[j + 1] - 1) ++j;
            w.add(static_cast<uint32_t>(reverseBits(j, 5)), 5);
            if (disteb[j]) w.add(static_cast<uint32_t>(d - distc[j]), disteb[j]);
            i += best;
        } else {
            w.symbol(data[i]);
            ++i;
        }
    }
    for (; i < data_len; ++i) w.symbol(data[i]);
    w.symbol(256);
    while (w.count) w.add(0, 1);

    // Stored blocks instead, when compression made it larger.
    if (static_cast<int64_t>(out.size()) > data_len + 2 + static_cast<int64_t>((data_len + 32766) / 32767) * 5) {
        out.resize(2);
        for (int j = 0; j < data_len;) {
            int block = data_len - j;
            if (block > 32767) block = 32767;
            out.push_back(data_len - j == block);
            out.push_back(static_cast<unsigned char>(block));
            out.push_back(static_cast<unsigned char>(block >> 8));
            out.push_back(static_cast<unsigned char>(~block));
            out.push_back(static_cast<unsigned char>(~block >> 8));
            out.insert(out.end(), data + j, data + j + block);
            j += block;
        }
    }

    // Adler-32 of the input.
    uint32_t s1 = 1, s2 = 0;
    int block = data_len % 5552;
    for (int j = 0; j < data_len;) {
        for (int k = 0; k < block; ++k) {
            s1 += data[j + k];
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
        j += block;
        block = 5552;
    }
    for (uint32_t v : {s2 >> 8, s2, s1 >> 8, s1}) out.push_back(static_cast<unsigned char>(v));

    auto* result = static_cast<unsigned char*>(std::malloc(out.size()));
    if (!result) return nullptr;
    std::memcpy(result, out.data(), out.size());
    *out_len = static_cast<int>(out.size());
    return result;
} catch (const std::bad_alloc&) {
    return nullptr;
}

}  // namespace render
