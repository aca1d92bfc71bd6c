#pragma once
// The animation area of the wait dialog: plays an AVI clip, or the built-in
// "copying files" animation (a sheet flying from one folder to another) when no
// usable clip is set.
#include <QColor>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "app/AviClip.h"

namespace ms {

class AnimationView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 96;
    static constexpr int kHeight = 55;
    static constexpr int kCopyFrames = 16;

    explicit AnimationView(QWidget* parent = nullptr);

    // Plays the clip of this file; false (and the built-in animation) when the file
    // cannot be read as a clip.
    bool setFile(const QString& path);
    void setCopyAnimation();
    bool playsClip() const { return clip_.has_value(); }
    const AviClip* clip() const { return clip_ ? &*clip_ : nullptr; }
    QString lastError() const { return error_; }

    void setBackground(const QColor& color);
    void start();
    void stop();
    bool isRunning() const { return timer_.isActive(); }
    int frameIndex() const { return frame_; }
    int frameCount() const;
    // Shows the next frame (the timer calls it).
    void advance();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCopyFrame(QPainter& p) const;

    std::optional<AviClip> clip_;
    QString error_;
    QColor background_{Qt::white};
    QTimer timer_;
    int frame_ = 0;
};

}  // namespace ms
