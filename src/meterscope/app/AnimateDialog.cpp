#include "app/AnimateDialog.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/AnimationView.h"

namespace ms {

TFormanimate::TFormanimate(QWidget* parent) : QDialog(parent) {
    setObjectName("Formanimate");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    Animate1 = new AnimationView(this);
    layout->addWidget(Animate1, 0, Qt::AlignHCenter | Qt::AlignTop);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);
    QFont font("Arial");
    font.setPointSize(9);
    Label1->setFont(font);
    QPalette pal = Label1->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(pal);
    layout->addWidget(Label1);
    Button1 = new QPushButton(this);
    Button1->setObjectName("Button1");
    layout->addWidget(Button1, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void TFormanimate::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        move(g.left() + g.width() / 2 - width() / 2, g.top() + g.height() / 6);
    }
    Animate1->start();
}

void TFormanimate::hideEvent(QHideEvent* event) {
    Animate1->stop();
    QDialog::hideEvent(event);
}

TAnimatedialog::TAnimatedialog(QWidget* owner) : QObject(owner), form_(new TFormanimate(owner)) {
    setObjectName("Animatedialog1");
    setCaption(QString());
    setCaptionlabel(QString(80, '-'));
    setCommonAvi(CommonAvi::CopyFiles);
    setColor(10833411);
    setBorderIcons(0);
    setCaptionButton("click");
    setVisibleButton(false);
}

TAnimatedialog::~TAnimatedialog() { delete form_; }

void TAnimatedialog::setCaption(const QString& text) {
    caption_ = text;
    form_->setWindowTitle(text);
}

void TAnimatedialog::setCaptionlabel(const QString& text) {
    captionLabel_ = text;
    form_->Label1->setText(text);
}

void TAnimatedialog::setFilename(const QString& path) {
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isFile() && info.suffix().toLower() == "avi" &&
        form_->Animate1->setFile(path)) {
        filename_ = path;
        commonAvi_ = CommonAvi::None;
        return;
    }
    filename_.clear();
    setCommonAvi(CommonAvi::CopyFiles);
}

void TAnimatedialog::setCommonAvi(CommonAvi avi) {
    commonAvi_ = avi;
    if (avi == CommonAvi::CopyFiles) {
        filename_.clear();
        form_->Animate1->setCopyAnimation();
    }
}

QColor TAnimatedialog::ToQColor(int windowsColor) {
    return QColor(windowsColor & 0xFF, (windowsColor >> 8) & 0xFF, (windowsColor >> 16) & 0xFF);
}

void TAnimatedialog::setColor(int windowsColor) {
    color_ = windowsColor;
    const QColor c = ToQColor(windowsColor);
    QPalette pal = form_->palette();
    pal.setColor(QPalette::Window, c);
    form_->setPalette(pal);
    form_->setAutoFillBackground(true);
    form_->Animate1->setBackground(c);
    // The label keeps its white text on the new background.
    QPalette lp = form_->Label1->palette();
    lp.setColor(QPalette::WindowText, Qt::white);
    form_->Label1->setPalette(lp);
}

void TAnimatedialog::setBorderIcons(int icons) {
    borderIcons_ = icons;
    applyWindowFlags();
}

void TAnimatedialog::applyWindowFlags() {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowStaysOnTopHint;
    if (borderIcons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (borderIcons_ & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
    if (borderIcons_ & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
    if (borderIcons_ & biHelp) flags |= Qt::WindowContextHelpButtonHint;
    const bool visible = form_->isVisible();
    form_->setWindowFlags(flags);
    if (visible) form_->show();
}

void TAnimatedialog::setCaptionButton(const QString& text) {
    captionButton_ = text;
    form_->Button1->setText(text);
}

void TAnimatedialog::setVisibleButton(bool visible) {
    visibleButton_ = visible;
    form_->Button1->setVisible(visible);
    const int frame = TFormanimate::kHeightWithoutButton - TFormanimate::kClientHeight;
    const int height = (visible ? TFormanimate::kHeightWithButton
                                : TFormanimate::kHeightWithoutButton) - frame;
    form_->setFixedSize(TFormanimate::kClientWidth, height);
}

void TAnimatedialog::ShowDialog() {
    try {
        QObject::disconnect(buttonRoute_);
        if (OnButtonClick && visibleButton_)
            buttonRoute_ = connect(form_->Button1, &QPushButton::clicked, this, [this] {
                if (OnButtonClick) OnButtonClick();
            });
        form_->show();
        form_->raise();
        if (OnFormShow) OnFormShow();
    } catch (...) {
        // Showing the wait dialog never stops the operation behind it.
    }
}

void TAnimatedialog::HideDialog() {
    try {
        if (OnFormClose) OnFormClose();
        form_->hide();
    } catch (...) {
    }
}

}  // namespace ms

namespace ms {

bool ExtractAnimation(const QString& targetFile) {
    QFile resource(kAnimationResource);
    if (!resource.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = resource.readAll();
    if (bytes.isEmpty()) return false;
    QSaveFile out(targetFile);
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(bytes) != bytes.size()) return false;
    return out.commit();
}

}  // namespace ms
