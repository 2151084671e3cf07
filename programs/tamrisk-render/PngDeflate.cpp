#include "programs/tamrisk-render/PngDeflate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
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

// Deflate's fixed codes, bit-reversed as they are written, and the
// length and distance codes of every length and distance: looked up
// where stb searches its tables.
struct Codes {
    uint16_t symbol[288];
    uint8_t symbolBits[288];
    uint8_t lengthCode[259];  // of lengths 3 ... 258
    uint8_t distanceCode[kWindow];  // of distances 1 ... kWindow - 1
    Codes(const unsigned short* lengthc, const unsigned short* distc) {
        for (int n = 0; n < 288; ++n) {
            int bits, code;
            if (n <= 143) bits = 8, code = 0x30 + n;
            else if (n <= 255) bits = 9, code = 0x190 + n - 144;
            else if (n <= 279) bits = 7, code = n - 256;
            else bits = 8, code = 0xc0 + n - 280;
            symbol[n] = static_cast<uint16_t>(reverseBits(code, bits));
            symbolBits[n] = static_cast<uint8_t>(bits);
        }
        for (int len = 3; len <= 258; ++len) {
            int j = 0;
            while (len > lengthc[j + 1] - 1) ++j;
            lengthCode[len] = static_cast<uint8_t>(j);
        }
        for (int d = 1; d < kWindow; ++d) {
            int j = 0;
            while (d > distc[j + 1] - 1) ++j;
            distanceCode[d] = static_cast<uint8_t>(j);
        }
    }
};

// Bits, first the lowest, into whole bytes: up to 32 gathered at a
// time into the output, which holds room for the longest code ahead.
struct BitWriter {
    std::vector<unsigned char>& out;
    size_t at;
    uint64_t buffer = 0;
    int count = 0;
    void room() {
        if (at + 16 > out.size()) out.resize(out.size() * 2 + 64);
    }
    void add(uint32_t code, int bits) {
        buffer |= static_cast<uint64_t>(code) << count;
        count += bits;
        if (count >= 32) {
            room();
            for (int k = 0; k < 4; ++k) out[at++] = static_cast<unsigned char>(buffer >> (8 * k));
            buffer >>= 32;
            count -= 32;
        }
    }
    // Zero bits up to a byte's end, and every byte out.
    void flush() {
        room();
        for (; count > 0; count -= 8) {
            out[at++] = static_cast<unsigned char>(buffer);
            buffer >>= 8;
        }
        count = 0;
        out.resize(at);
    }
};

// Adler-32 of the input, as zlib streams end.
uint32_t adler32(const unsigned char* data, int data_len) {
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
    return (s2 << 16) | s1;
}

// The stream without its checksum, which the caller adds.
std::vector<unsigned char> deflateBody(const unsigned char* data, int data_len, int quality) {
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
    static const Codes codes(lengthc, distc);
    std::vector<unsigned char> out(static_cast<size_t>(data_len) / 2 + 64);
    out[0] = 0x78;  // deflate, a 32 KB window
    out[1] = 0x5e;
    BitWriter w{out, 2};
    w.add(1, 1);  // the final block
    w.add(1, 2);  // of fixed codes
    const auto symbol = [&](int n) { w.add(codes.symbol[n], codes.symbolBits[n]); };

    int i = 0;
    while (i < data_len - 3) {
        // The next byte's chain is looked at next, by the lazy matching
        // or as the following position: on its way while this one is.
        const int h1 = static_cast<int>(hash3(data + i + 1) & (kHashSize - 1));
        __builtin_prefetch(&positions[static_cast<size_t>(h1) * chain]);
        __builtin_prefetch(&lengths[h1]);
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
        if (bestAt >= 0 && i + best < data_len - 3) {
            // Where a match would take the next position.
            const int after = static_cast<int>(hash3(data + i + best) & (kHashSize - 1));
            __builtin_prefetch(&positions[static_cast<size_t>(after) * chain]);
            __builtin_prefetch(&lengths[after]);
        }
        if (n == chain) {
            std::memmove(list, list + quality, sizeof(int32_t) * quality);
            n = lengths[h] = quality;
        }
        list[lengths[h]++] = i;

        if (bestAt >= 0) {
            // Lazy matching: a longer match from the next byte makes this
            // one a literal.
            h = h1;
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
            int j = codes.lengthCode[best];
            symbol(j + 257);
            if (lengtheb[j]) w.add(static_cast<uint32_t>(best - lengthc[j]), lengtheb[j]);
            j = codes.distanceCode[d];
            w.add(static_cast<uint32_t>(reverseBits(j, 5)), 5);
            if (disteb[j]) w.add(static_cast<uint32_t>(d - distc[j]), disteb[j]);
            i += best;
        } else {
            symbol(data[i]);
            ++i;
        }
    }
    for (; i < data_len; ++i) symbol(data[i]);
    symbol(256);
    w.flush();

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

    return out;
}

// The checksum of the chunk that starts at `chunk` (its type, then
// `length` bytes), as PNG ends each chunk: eight bytes a step through
// eight tables, so that a large picture's stream takes a fraction of a
// millisecond.
uint32_t chunkCrc(const unsigned char* chunk, size_t length) {
    static const auto tables = [] {
        std::vector<uint32_t> t(8 * 256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k) t[k * 256 + n] = (t[(k - 1) * 256 + n] >> 8) ^ t[t[(k - 1) * 256 + n] & 0xff];
        return t;
    }();
    const uint32_t* t = tables.data();
    uint32_t crc = ~0u;
    size_t i = 0;
    const size_t bytes = length + 4;
    for (; i + 8 <= bytes; i += 8) {
        const unsigned char* p = chunk + i;
        const uint32_t a = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
        crc = t[7 * 256 + (a & 0xff)] ^ t[6 * 256 + ((a >> 8) & 0xff)] ^ t[5 * 256 + ((a >> 16) & 0xff)] ^
              t[4 * 256 + (a >> 24)] ^ t[3 * 256 + p[4]] ^ t[2 * 256 + p[5]] ^ t[256 + p[6]] ^ t[p[7]];
    }
    for (; i < bytes; ++i) crc = (crc >> 8) ^ t[(crc ^ chunk[i]) & 0xff];
    return ~crc;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t length) {
    put32(out, static_cast<uint32_t>(length));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    put32(out, chunkCrc(out.data() + at, length));
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// Row `z` (`bytes` of it) under filter `type` into `line`; `up` is the
// row above, null for the first, where stb takes Up as None and Average
// and Paeth against a row of zeros.
void filterLine(const uint8_t* z, const uint8_t* up, int bytes, int type, uint8_t* line) {
    constexpr int n = 3;
    if (type == 0 || (type == 2 && !up)) {
        std::memcpy(line, z, static_cast<size_t>(bytes));
        return;
    }
    for (int i = 0; i < n && i < bytes; ++i) {
        const int above = up ? up[i] : 0;
        line[i] = static_cast<uint8_t>(type == 1 ? z[i] : type == 2 ? z[i] - above : type == 3 ? z[i] - (above >> 1) : z[i] - paeth(0, above, 0));
    }
    if (!up) {
        if (type == 1 || type == 4)  // Paeth of (left, 0, 0) is left
            for (int i = n; i < bytes; ++i) line[i] = static_cast<uint8_t>(z[i] - z[i - n]);
        else
            for (int i = n; i < bytes; ++i) line[i] = static_cast<uint8_t>(z[i] - (z[i - n] >> 1));
        return;
    }
    switch (type) {
    case 1: for (int i = n; i < bytes; ++i) line[i] = static_cast<uint8_t>(z[i] - z[i - n]); break;
    case 2: for (int i = n; i < bytes; ++i) line[i] = static_cast<uint8_t>(z[i] - up[i]); break;
    case 3: for (int i = n; i < bytes; ++i) line[i] = static_cast<uint8_t>(z[i] - ((z[i - n] + up[i]) >> 1)); break;
    default: for (int i = n; i < bytes; ++i) line[i] = static_cast<uint8_t>(z[i] - paeth(z[i - n], up[i], up[i - n])); break;
    }
}

// stb's choice for each row: of the five filters, the first with the
// least sum of its bytes taken as signed.
void filterRows(const uint8_t* rgb, int width, int from, int to, uint8_t* filtered) {
    const int bytes = width * 3;
    std::vector<uint8_t> line(static_cast<size_t>(bytes));
    for (int y = from; y < to; ++y) {
        const uint8_t* z = rgb + static_cast<size_t>(y) * bytes;
        const uint8_t* up = y > 0 ? z - bytes : nullptr;
        uint8_t* row = filtered + static_cast<size_t>(y) * (bytes + 1);
        int best = 0;
        long bestSum = -1;
        for (int type = 0; type < 5; ++type) {
            filterLine(z, up, bytes, type, line.data());
            long sum = 0;
            for (int i = 0; i < bytes; ++i) sum += std::abs(static_cast<int>(static_cast<signed char>(line[i])));
            if (bestSum < 0 || sum < bestSum) {
                bestSum = sum;
                best = type;
                std::memcpy(row + 1, line.data(), static_cast<size_t>(bytes));
            }
        }
        row[0] = static_cast<uint8_t>(best);
    }
}

}  // namespace

unsigned char* pngDeflate(unsigned char* data, int data_len, int* out_len, int quality) try {
    std::vector<unsigned char> out = deflateBody(data, data_len, quality);
    put32(out, adler32(data, data_len));
    auto* result = static_cast<unsigned char*>(std::malloc(out.size()));
    if (!result) return nullptr;
    std::memcpy(result, out.data(), out.size());
    *out_len = static_cast<int>(out.size());
    return result;
} catch (const std::bad_alloc&) {
    return nullptr;
}

std::vector<uint8_t> pngImage(const uint8_t* rgb, int width, int height, int threads) {
    const size_t rowBytes = static_cast<size_t>(width) * 3 + 1;
    std::vector<uint8_t> filtered(rowBytes * static_cast<size_t>(height));
    // The rows in as many blocks as threads, each filtered alone: a row's
    // filter looks at the row above, never at another's choice.
    const int parts = std::max(1, std::min({threads, height, 8}));
    std::vector<std::thread> helpers;
    for (int k = 1; k < parts; ++k)
        helpers.emplace_back(filterRows, rgb, width, static_cast<int>(static_cast<int64_t>(height) * k / parts),
                             static_cast<int>(static_cast<int64_t>(height) * (k + 1) / parts), filtered.data());
    filterRows(rgb, width, 0, static_cast<int>(height / parts), filtered.data());
    for (std::thread& t : helpers) t.join();

    const int length = static_cast<int>(filtered.size());
    uint32_t adler = 0;
    std::thread checksum;
    if (threads > 1)
        checksum = std::thread([&] { adler = adler32(filtered.data(), length); });
    else
        adler = adler32(filtered.data(), length);
    std::vector<unsigned char> z = deflateBody(filtered.data(), length, 8);  // stb's default level
    if (checksum.joinable()) checksum.join();
    put32(z, adler);

    std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10};
    png.reserve(png.size() + 25 + 12 + z.size() + 12);
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    for (uint8_t b : {8, 2, 0, 0, 0}) header.push_back(b);  // 8 bits, RGB
    chunk(png, "IHDR", header.data(), header.size());
    chunk(png, "IDAT", z.data(), z.size());
    chunk(png, "IEND", nullptr, 0);
    return png;
}

}  // namespace render
