/*
 * Turns the bytes of an AVI file into a list of RGB32 images and a display interval. LoadAviFile
 * reads the file and passes it to ParseAvi, which first walks the chunk tree for the stream
 * format, the frame time and the place of the frame data, and decodes only after that, because
 * decoding needs the format. forEachChunk drives each level of the walk through a callback. The
 * chunk views point into the byte array, so it must stay alive and unchanged until ParseAvi
 * returns. A failure comes back as text in AviResult, with no clip set.
 */
#include "app/AviClip.h"

#include <QFile>
#include <cstring>

namespace ms {
namespace {

constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

// Assembled from unsigned bytes, so the result depends neither on the host's byte order nor on
// alignment, and a byte above 127 is not sign-extended. The caller must have checked that four
// bytes are there.
quint32 le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}
quint16 le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] | u[1] << 8);
}
bool isId(const char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// A view into the caller's buffer that owns nothing. The id is four bytes without a terminating
// zero, so compare it with isId or memcmp, not as a C string.
struct Chunk {
    const char* id;
    const char* data;
    qint64 size;
};

// Walks the chunks of [begin, end); stops at the first chunk that does not fit.
template <class F>
void forEachChunk(const char* begin, const char* end, F&& f) {
    const char* p = begin;
    while (end - p >= 8) {
        // Widened to 64 bits, so a stored size near 4 GB stays positive and fails the fit test
        // below instead of wrapping.
        const qint64 size = le32(p + 4);
        if (size > end - (p + 8)) return;
        if (!f(Chunk{p, p + 8, size})) return;
        // Chunks are padded to even length and the stored size leaves the pad byte out: size 5
        // moves on by 8 + 5 + 1 = 14. A missing last pad byte puts p one past end, which the loop
        // condition handles as a negative distance.
        p += 8 + size + (size & 1);
    }
}

struct VideoFormat {
    int width = 0;
    int height = 0;  // positive; topDown tells the row order
    bool topDown = false;
    int bits = 0;
    quint32 compression = 0;
    QList<QRgb> palette;
};

constexpr quint32 kBiRgb = 0;
// Packs four characters in the same byte order as le32, so the result compares directly with a
// code read from the file. The array length of 5 is four characters and the terminator.
constexpr quint32 fourcc(const char (&s)[5]) {
    return quint32(quint8(s[0])) | quint32(quint8(s[1])) << 8 | quint32(quint8(s[2])) << 16 |
           quint32(quint8(s[3])) << 24;
}

bool readFormat(const Chunk& strf, VideoFormat& fmt, QString& error) {
    if (strf.size < 40) {
        error = "video format too short";
        return false;
    }
    const char* d = strf.data;
    const quint32 headerSize = le32(d);
    const qint32 w = qint32(le32(d + 4));
    const qint32 h = qint32(le32(d + 8));
    fmt.bits = le16(d + 14);
    fmt.compression = le32(d + 16);
    // Both limits on h are tested before the sign is removed, so the negation below cannot
    // overflow. A negative height marks rows stored from the top down.
    if (w <= 0 || h == 0 || w > kAviMaxSide || h > kAviMaxSide || h < -kAviMaxSide) {
        error = "bad frame size";
        return false;
    }
    fmt.width = w;
    fmt.height = h < 0 ? -h : h;
    fmt.topDown = h < 0;
    if (fmt.compression == kBiRgb) {
        if (fmt.bits != 8 && fmt.bits != 24 && fmt.bits != 32) {
            error = "unsupported bit depth";
            return false;
        }
        if (fmt.bits == 8) {
            if (headerSize < 40 || headerSize > strf.size) {
                error = "bad video format header";
                return false;
            }
            quint32 colours = le32(d + 32);
            if (colours == 0 || colours > 256) colours = 256;
            // The palette starts after the header, whose own size field may exceed 40. With a
            // 40-byte header and a 100-byte chunk, (100 - 40) / 4 = 15 entries are read, whatever
            // larger count the header gives.
            const qint64 available = (strf.size - headerSize) / 4;
            if (available < 1) {
                error = "palette missing";
                return false;
            }
            colours = quint32(std::min<qint64>(colours, available));
            for (quint32 i = 0; i < colours; ++i) {
                const auto* c = reinterpret_cast<const unsigned char*>(d + headerSize + 4 * i);
                fmt.palette << qRgb(c[2], c[1], c[0]);
            }
            while (fmt.palette.size() < 256) fmt.palette << qRgb(0, 0, 0);
        }
        return true;
    }
    if (fmt.compression == fourcc("MJPG")) return true;
    error = "unsupported compression";
    return false;
}

std::optional<QImage> decodeFrame(const VideoFormat& fmt, const char* data, qint64 size) {
    if (fmt.compression != kBiRgb) {
        QImage img;
        if (!img.loadFromData(reinterpret_cast<const uchar*>(data), int(size), "JPEG"))
            return std::nullopt;
        // Forces each JPEG to the size in the stream header, without keeping its proportions, so
        // all frames of a clip match clip.width and clip.height.
        if (img.width() != fmt.width || img.height() != fmt.height)
            img = img.scaled(fmt.width, fmt.height);
        return img.convertToFormat(QImage::Format_RGB32);
    }
    // Rows are padded to a multiple of four bytes. Three pixels at 24 bits are 72 bits: (72 + 31)
    // / 32 = 3 words, so 12 bytes for 9 bytes of pixels.
    const qint64 stride = ((qint64(fmt.width) * fmt.bits + 31) / 32) * 4;
    if (size < stride * fmt.height) return std::nullopt;
    QImage img(fmt.width, fmt.height, QImage::Format_RGB32);
    if (img.isNull()) return std::nullopt;
    for (int y = 0; y < fmt.height; ++y) {
        // Without the topDown mark the last picture row is stored first: with height 4, output row
        // 0 comes from stored row 3.
        const int srcRow = fmt.topDown ? y : fmt.height - 1 - y;
        const auto* s = reinterpret_cast<const unsigned char*>(data + stride * srcRow);
        auto* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < fmt.width; ++x) {
            switch (fmt.bits) {
                case 8: dst[x] = fmt.palette[s[x]]; break;
                case 24: dst[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]); break;
                default: dst[x] = qRgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]); break;
            }
        }
    }
    return img;
}

}  // namespace

AviResult ParseAvi(const QByteArray& bytes) {
    AviResult result;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (bytes.size() < 12 || !isId(begin, "RIFF") || !isId(begin + 8, "AVI ")) {
        result.error = "not an AVI file";
        return result;
    }
    // A RIFF size beyond the data means a cut file: read what is there.
    const qint64 riffSize = le32(begin + 4);
    // The RIFF size counts from byte 8, so it includes the "AVI " tag; data after that end is
    // ignored. A size below 4 cannot hold the tag and is disregarded.
    if (riffSize >= 4 && riffSize < end - (begin + 8)) end = begin + 8 + riffSize;

    AviClip clip;
    VideoFormat fmt;
    bool haveFormat = false;
    int videoStream = -1;
    quint32 usPerFrame = 0;
    const char* movi = nullptr;
    const char* moviEnd = nullptr;
    QString error;

    forEachChunk(begin + 12, end, [&](const Chunk& c) {
        if (!isId(c.id, "LIST") || c.size < 4) return true;
        const char* listType = c.data;
        const char* inner = c.data + 4;
        const char* innerEnd = c.data + c.size;
        if (isId(listType, "hdrl")) {
            int streamIndex = 0;
            forEachChunk(inner, innerEnd, [&](const Chunk& h) {
                if (isId(h.id, "avih") && h.size >= 4) usPerFrame = le32(h.data);
                if (!isId(h.id, "LIST") || h.size < 4 || !isId(h.data, "strl")) return true;
                bool isVideo = false;
                forEachChunk(h.data + 4, h.data + h.size, [&](const Chunk& s) {
                    if (isId(s.id, "strh") && s.size >= 4) isVideo = isId(s.data, "vids");
                    // Relies on strh coming before strf in the list, since strh sets isVideo. The
                    // first video stream with a usable format wins; after a refused one the search
                    // goes on, and its error text matters only if no later stream fits.
                    if (isId(s.id, "strf") && isVideo && !haveFormat) {
                        haveFormat = readFormat(s, fmt, error);
                        if (haveFormat) videoStream = streamIndex;
                    }
                    return true;
                });
                // Counts streams of every kind, because frame chunks are tagged with the position
                // among all streams. If audio is stream 0 and video stream 1, the frames are
                // "01db" or "01dc".
                ++streamIndex;
                return true;
            });
        } else if (isId(listType, "movi")) {
            // Only remembered here and decoded after the walk, so the format may stand before or
            // after the frame data. If there are several such lists, the last one is used.
            movi = inner;
            moviEnd = innerEnd;
        }
        return true;
    });
    if (!haveFormat) {
        result.error = error.isEmpty() ? QString("no video stream") : error;
        return result;
    }
    if (!movi) {
        result.error = "no frame data";
        return result;
    }

    clip.width = fmt.width;
    clip.height = fmt.height;
    const qint64 framePixels = qint64(fmt.width) * fmt.height;
    const QByteArray streamTag = QByteArray::number(videoStream).rightJustified(2, '0');
    // A lambda cannot name itself, so it receives itself as a parameter to descend into "rec "
    // groups.
    auto takeFrames = [&](const char* from, const char* to, auto& self) -> void {
        forEachChunk(from, to, [&](const Chunk& c) {
            if (isId(c.id, "LIST") && c.size >= 4 && isId(c.data, "rec ")) {
                self(c.data + 4, c.data + c.size, self);
                return true;
            }
            const bool video = std::memcmp(c.id, streamTag.constData(), 2) == 0 &&
                               (std::memcmp(c.id + 2, "db", 2) == 0 ||
                                std::memcmp(c.id + 2, "dc", 2) == 0);
            if (!video || c.size == 0) return true;
            // Tested before decoding, so the frame that would break a limit is not decoded. At
            // 2048 x 2048 a frame has 4194304 pixels, which allows 16 frames. The frames read so
            // far are kept.
            if (int(clip.frames.size()) >= kAviMaxFrames ||
                framePixels * qint64(clip.frames.size() + 1) > kAviMaxPixels)
                return false;
            // A frame that cannot be decoded is left out and the walk continues, so one bad frame
            // does not lose the clip.
            if (auto img = decodeFrame(fmt, c.data, c.size)) clip.frames.push_back(*img);
            return true;
        });
    };
    takeFrames(movi, moviEnd, takeFrames);
    if (clip.frames.empty()) {
        result.error = "no readable frame";
        return result;
    }
    const quint32 ms = usPerFrame / 1000;
    // Intervals under 10 ms, including a missing frame time, become 100 ms, and long ones are cut
    // to 2000 ms: 40000 microseconds give 40 ms, 5000000 give 2000.
    clip.frameIntervalMs = ms < 10 ? 100 : int(std::min<quint32>(ms, 2000));
    result.clip = std::move(clip);
    return result;
}

AviResult LoadAviFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, "cannot open the file"};
    if (file.size() > kMaxFileBytes) return {std::nullopt, "file too large"};
    return ParseAvi(file.readAll());
}

}  // namespace ms
