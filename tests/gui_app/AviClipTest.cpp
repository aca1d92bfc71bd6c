// The clip reader on the built-in clip, on a small hand-made clip and on broken data.
#include <gtest/gtest.h>

#include <QFile>
#include <random>

#include "app/AnimateDialog.h"
#include "app/AviClip.h"

namespace ms::test {
namespace {

// Returns an empty array when the resource cannot be opened, so the tests assert on that first and
// do not take a missing resource for a parser error.
QByteArray builtInClip() {
    QFile f(kAnimationResource);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// RIFF numbers are stored low byte first; the cast keeps the low eight bits of the shifted value.
// 100000 is 186A0h and becomes A0 86 01 00.
QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}
QByteArray le16(quint16 v) { return le32(v).left(2); }

// An odd body gets a padding byte that the size field does not count: 5 bytes of data give size 5
// and 14 bytes in total.
QByteArray chunk(const char* id, const QByteArray& body) {
    QByteArray out = QByteArray(id, 4) + le32(quint32(body.size())) + body;
    if (body.size() % 2) out += '\0';
    return out;
}
// The list type is part of the body, so the size includes its four bytes.
QByteArray list(const char* type, const QByteArray& body) {
    return chunk("LIST", QByteArray(type, 4) + body);
}

// 3 x 2 pixels, 8 bits with a palette, top row first, frames inside a 'rec ' list and
// no index: the less common corners of the format.
QByteArray handMadeClip() {
    const QByteArray strh = QByteArray("vidsDIB ") + QByteArray(48, '\0');
    // A 40-byte bitmap header: width 3, height -2, where the minus sign means top row first, 8
    // bits per pixel and 4 palette entries.
    QByteArray strf = le32(40) + le32(3) + le32(quint32(-2)) + le16(1) + le16(8) + le32(0) +
                      le32(0) + le32(0) + le32(0) + le32(4) + le32(0);
    // Palette indexes 0 to 3 are red, green, blue and white.
    for (QRgb c : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)})
        {
        // Palette entries are stored blue first, with a zero fourth byte. The explicit length
        // below is needed because these bytes contain zeros.
        const char bgr0[4] = {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), '\0'};
        strf += QByteArray(bgr0, 4);
    }
    // The first avih field is the frame time in microseconds, so 50000 must come out as 50 ms.
    const QByteArray hdrl = list("hdrl", chunk("avih", le32(50000) + QByteArray(52, '\0')) +
                                             list("strl", chunk("strh", strh) + chunk("strf", strf)));
    // Rows are padded to 4 bytes.
    const QByteArray frame1("\x00\x01\x02\x00\x03\x03\x03\x00", 8);
    // The rows of the first frame swapped, so the two frames differ at pixel (1, 1).
    const QByteArray frame2("\x03\x03\x03\x00\x00\x01\x02\x00", 8);
    // One frame sits in the inner list and one directly in movi, under different chunk ids; the
    // reader has to find both, in this order.
    const QByteArray movi = list("movi", list("rec ", chunk("00db", frame1)) + chunk("00dc", frame2));
    const QByteArray body = QByteArray("AVI ") + hdrl + movi;
    return QByteArray("RIFF") + le32(quint32(body.size())) + body;
}

TEST(AviClipTest, BuiltInClipPlaysAsBuilt) {
    const QByteArray bytes = builtInClip();
    ASSERT_FALSE(bytes.isEmpty());
    const AviResult r = ParseAvi(bytes);
    ASSERT_TRUE(r.clip) << r.error.toStdString();
    EXPECT_EQ(r.clip->width, 96);
    EXPECT_EQ(r.clip->height, 55);
    EXPECT_GE(r.clip->frames.size(), 8u);
    EXPECT_EQ(r.clip->frameIntervalMs, 120);
    // The wall grows: first and last frame differ, the sky corner stays the dialog's green.
    EXPECT_NE(r.clip->frames.front(), r.clip->frames.back());
    EXPECT_EQ(r.clip->frames.front().pixel(0, 0), qRgb(0xA0, 0xE0, 0xB1));
}

// The first row holds indexes 0, 1, 2 and the second 3, 3, 3. Read bottom row first, pixel (0, 0)
// would be white instead of red.
TEST(AviClipTest, PaletteFramesTopDownWithoutIndex) {
    const AviResult r = ParseAvi(handMadeClip());
    ASSERT_TRUE(r.clip) << r.error.toStdString();
    ASSERT_EQ(r.clip->frames.size(), 2u);
    const QImage& f = r.clip->frames[0];
    EXPECT_EQ(f.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(f.pixel(2, 0), qRgb(0, 0, 255));
    EXPECT_EQ(f.pixel(1, 1), qRgb(255, 255, 255));
    EXPECT_EQ(r.clip->frames[1].pixel(1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(r.clip->frameIntervalMs, 50);
}

TEST(AviClipTest, BrokenDataGivesAnErrorNotACrash) {
    const QByteArray good = builtInClip();
    ASSERT_FALSE(good.isEmpty());
    QByteArray hugeFrame = handMadeClip();
    // The width lies 12 bytes behind the chunk id: 4 for the id, 4 for the chunk size, 4 for the
    // header size. Four bytes replace four, so the chunk sizes stay right and only the width is
    // wrong.
    hugeFrame.replace(hugeFrame.indexOf("strf") + 12, 4, le32(100000));  // width
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"RIFF only", "RIFF"},
        {"wave file", QByteArray("RIFF\x04\0\0\0WAVE", 12)},
        {"text", "this is not a clip at all, just words"},
        {"header only", good.left(200)},
        {"no frames", good.left(good.indexOf("movi") + 4)},
        {"frame size beyond limits", hugeFrame},
    };
    for (const auto& c : cases) {
        const AviResult r = ParseAvi(c.data);
        EXPECT_FALSE(r.clip) << c.name;
        EXPECT_FALSE(r.error.isEmpty()) << c.name;
    }
}

// Cuts and flipped bytes anywhere: whatever comes back is a clip of sane frames or an error.
TEST(AviClipTest, DamagedClipsNeverCrash) {
    const QByteArray good = builtInClip();
    ASSERT_FALSE(good.isEmpty());
    // A failed assertion leaves only this lambda, so the remaining damaged inputs are still tried.
    auto check = [](const QByteArray& data) {
        const AviResult r = ParseAvi(data);
        // An error is an accepted result here; only a returned clip has to be consistent.
        if (!r.clip) return;
        ASSERT_FALSE(r.clip->frames.empty());
        for (const QImage& f : r.clip->frames) {
            ASSERT_EQ(f.width(), r.clip->width);
            ASSERT_EQ(f.height(), r.clip->height);
        }
    };
    // Starts with empty data; the odd step makes the cuts fall at changing places within the
    // fields.
    for (int cut = 0; cut < good.size(); cut += 53) check(good.left(cut));
    // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
    std::mt19937 rng(4091);
    const QByteArray small = handMadeClip();
    // The small clip puts most hits into headers and sizes.
    for (const QByteArray& base : {small, good.left(4000)}) {
        for (int round = 0; round < 400; ++round) {
            QByteArray bad = base;
            // Overwrites up to four bytes; a position may be drawn twice or get its old value
            // back.
            for (int k = 0; k < 4; ++k)
                bad[int(rng() % quint32(bad.size()))] = char(rng() & 0xFF);
            check(bad);
        }
    }
}

}  // namespace
}  // namespace ms::test
