#include "app/AnimationView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace ms {

AnimationView::AnimationView(QWidget* parent) : QWidget(parent) {
    setObjectName("Animate1");
    setFixedSize(kWidth, kHeight);
    connect(&timer_, &QTimer::timeout, this, &AnimationView::advance);
    timer_.setInterval(80);
}

bool AnimationView::setFile(const QString& path) {
    AviResult r = LoadAviFile(path);
    clip_ = std::move(r.clip);
    error_ = r.error;
    frame_ = 0;
    timer_.setInterval(clip_ ? clip_->frameIntervalMs : 80);
    update();
    return clip_.has_value();
}

void AnimationView::setCopyAnimation() {
    clip_.reset();
    error_.clear();
    frame_ = 0;
    timer_.setInterval(80);
    update();
}

void AnimationView::setBackground(const QColor& color) {
    background_ = color;
    update();
}

void AnimationView::start() {
    frame_ = 0;
    timer_.start();
    update();
}

void AnimationView::stop() { timer_.stop(); }

int AnimationView::frameCount() const {
    return clip_ ? int(clip_->frames.size()) : kCopyFrames;
}

void AnimationView::advance() {
    frame_ = (frame_ + 1) % frameCount();
    update();
}

void AnimationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (clip_) {
        const QImage& img = clip_->frames[std::size_t(frame_) % clip_->frames.size()];
        const QImage shown = (img.width() > width() || img.height() > height())
                                 ? img.scaled(size(), Qt::KeepAspectRatio)
                                 : img;
        p.drawImage((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown);
        return;
    }
    paintCopyFrame(p);
}

// Two folders, a sheet of paper flying on an arc from the left one to the right one.
void AnimationView::paintCopyFrame(QPainter& p) const {
    p.setRenderHint(QPainter::Antialiasing);
    auto folder = [&](int x) {
        const QColor body(236, 200, 80);
        p.setPen(QColor(140, 110, 30));
        p.setBrush(body.darker(115));
        p.drawRect(x, 26, 10, 4);
        p.setBrush(body);
        p.drawRect(x, 29, 24, 18);
    };
    folder(4);
    folder(68);
    const double t = double(frame_ % kCopyFrames) / (kCopyFrames - 1);
    const double x = 10 + t * 64;
    const double y = 24 - std::sin(t * 3.14159265) * 18;
    p.save();
    p.translate(x + 6, y + 7);
    p.rotate(-20 + 40 * t);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(Qt::white);
    p.drawRect(-6, -7, 12, 14);
    p.setPen(QColor(120, 120, 200));
    for (int line = -4; line <= 4; line += 3) p.drawLine(-4, line, 4, line);
    p.restore();
}

}  // namespace ms
