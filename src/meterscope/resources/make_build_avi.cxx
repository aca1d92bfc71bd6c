// Writes the wait dialog's clip: a 96 x 55 AVI of uncompressed 24-bit frames in which a
// small brick wall is built, brick by brick. Run at build time; the output is embedded
// into the program.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kW = 96;
constexpr int kH = 55;
constexpr int kFrames = 14;
constexpr int kUsPerFrame = 120000;
constexpr int kStride = kW * 3;  // 288, already a multiple of 4
constexpr int kFrameBytes = kStride * kH;

struct Rgb {
    std::uint8_t r, g, b;
};

class Out {
public:
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
    }
    void u16(std::uint16_t v) {
        bytes.push_back(std::uint8_t(v));
        bytes.push_back(std::uint8_t(v >> 8));
    }
    void id(const char* s) { bytes.insert(bytes.end(), s, s + 4); }
    // Starts a chunk and returns where its size goes.
    std::size_t open(const char* chunkId) {
        id(chunkId);
        u32(0);
        return bytes.size() - 4;
    }
    void close(std::size_t sizeAt) {
        if (bytes.size() % 2) bytes.push_back(0);
        const std::uint32_t size = std::uint32_t(bytes.size() - sizeAt - 4);
        for (int i = 0; i < 4; ++i) bytes[sizeAt + i] = std::uint8_t(size >> (8 * i));
    }
    std::vector<std::uint8_t> bytes;
};

// One frame, top row first.
std::vector<Rgb> drawFrame(int frame) {
    const Rgb sky{0xA0, 0xE0, 0xB1};
    const Rgb mortar{0xD8, 0xD0, 0xC0};
    const Rgb brick{0xB0, 0x40, 0x28};
    const Rgb brickLight{0xC8, 0x5A, 0x3A};
    const Rgb ground{0x60, 0x60, 0x60};
    std::vector<Rgb> px(kW * kH, sky);
    auto rect = [&](int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (x >= 0 && x < kW && y >= 0 && y < kH) px[y * kW + x] = c;
    };
    rect(0, 50, kW, 5, ground);
    // Rows of bricks from the ground up, 4 bricks a row (offset every other row).
    constexpr int kBrickW = 18, kBrickH = 8, kRows = 5, kPerRow = 4;
    const int laid = frame * (kRows * kPerRow) / (kFrames - 1);
    int n = 0;
    for (int row = 0; row < kRows; ++row) {
        const int y = 50 - (row + 1) * (kBrickH + 1);
        const int offset = (row % 2) ? kBrickW / 2 : 0;
        for (int i = 0; i < kPerRow; ++i, ++n) {
            if (n >= laid) break;
            const int x = 10 + offset + i * (kBrickW + 1);
            rect(x - 1, y - 1, kBrickW + 2, kBrickH + 2, mortar);
            rect(x, y, kBrickW, kBrickH, (n % 3) ? brick : brickLight);
        }
    }
    // The next brick hangs above the wall on its way down.
    if (laid < kRows * kPerRow) rect(40 + (frame % 3) * 4, 2 + frame % 4, kBrickW, kBrickH, brick);
    return px;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.avi\n", argv[0]);
        return 2;
    }
    Out o;
    const std::size_t riff = o.open("RIFF");
    o.id("AVI ");

    const std::size_t hdrl = o.open("LIST");
    o.id("hdrl");
    const std::size_t avih = o.open("avih");
    o.u32(kUsPerFrame);
    o.u32(std::uint32_t(std::uint64_t(kFrameBytes) * 1000000 / kUsPerFrame));  // bytes a second
    o.u32(0);                                    // padding granularity
    o.u32(0x10);                                 // AVIF_HASINDEX
    o.u32(kFrames);
    o.u32(0);  // initial frames
    o.u32(1);  // streams
    o.u32(kFrameBytes);
    o.u32(kW);
    o.u32(kH);
    for (int i = 0; i < 4; ++i) o.u32(0);
    o.close(avih);

    const std::size_t strl = o.open("LIST");
    o.id("strl");
    const std::size_t strh = o.open("strh");
    o.id("vids");
    o.id("DIB ");
    o.u32(0);   // flags
    o.u16(0);   // priority
    o.u16(0);   // language
    o.u32(0);   // initial frames
    o.u32(kUsPerFrame / 1000);  // scale
    o.u32(1000);                // rate: scale / rate seconds a frame
    o.u32(0);                   // start
    o.u32(kFrames);             // length
    o.u32(kFrameBytes);         // suggested buffer size
    o.u32(0xFFFFFFFF);          // quality
    o.u32(0);                   // sample size
    o.u16(0); o.u16(0); o.u16(kW); o.u16(kH);  // frame rectangle
    o.close(strh);
    const std::size_t strf = o.open("strf");
    o.u32(40);
    o.u32(kW);
    o.u32(kH);  // positive: bottom row first
    o.u16(1);
    o.u16(24);
    o.u32(0);  // BI_RGB
    o.u32(kFrameBytes);
    o.u32(0); o.u32(0); o.u32(0); o.u32(0);
    o.close(strf);
    o.close(strl);
    o.close(hdrl);

    const std::size_t movi = o.open("LIST");
    const std::size_t moviStart = o.bytes.size();
    o.id("movi");
    std::vector<std::uint32_t> offsets;
    for (int f = 0; f < kFrames; ++f) {
        offsets.push_back(std::uint32_t(o.bytes.size() - moviStart));
        const std::size_t chunk = o.open("00db");
        const std::vector<Rgb> px = drawFrame(f);
        for (int y = kH - 1; y >= 0; --y)
            for (int x = 0; x < kW; ++x) {
                const Rgb c = px[y * kW + x];
                o.bytes.push_back(c.b);
                o.bytes.push_back(c.g);
                o.bytes.push_back(c.r);
            }
        o.close(chunk);
    }
    o.close(movi);

    const std::size_t idx1 = o.open("idx1");
    for (std::uint32_t off : offsets) {
        o.id("00db");
        o.u32(0x10);  // key frame
        o.u32(off);
        o.u32(kFrameBytes);
    }
    o.close(idx1);
    o.close(riff);

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(o.bytes.data()), std::streamsize(o.bytes.size()));
    return out.good() ? 0 : 1;
}
