#pragma once
// A small AVI reader for the wait dialog's animation: the RIFF/AVI container (hdrl with
// avih/strh/strf, the movi chunks; idx1 is not needed) with uncompressed 8-, 24- or
// 32-bit frames or MJPEG frames. Everything is checked against the data's bounds, so a
// broken file gives an error text, never a crash.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>
#include <vector>

namespace ms {

struct AviClip {
    int width = 0;
    int height = 0;
    int frameIntervalMs = 100;
    std::vector<QImage> frames;
};

struct AviResult {
    std::optional<AviClip> clip;
    QString error;  // why the data is not a playable clip
};

// Limits that keep a hostile file from eating memory.
inline constexpr int kAviMaxSide = 2048;
inline constexpr int kAviMaxFrames = 2000;
inline constexpr qint64 kAviMaxPixels = 64LL * 1024 * 1024;  // all frames together

AviResult ParseAvi(const QByteArray& data);
AviResult LoadAviFile(const QString& path);

}  // namespace ms
