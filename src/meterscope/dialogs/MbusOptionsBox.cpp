#include "dialogs/MbusOptionsBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ms {
namespace {

const char* const kInvalidCutAfter = "Field contains invalid characters";
constexpr int kFlashMs = 100;

}  // namespace

MbusOptionsBox::MbusOptionsBox(AppState& state, Host& host, QWidget* parent)
    : QWidget(parent), state_(state), host_(host) {
    setObjectName("MbusOptions");
    setAccessibleName("M-Bus options");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* options = new QGridLayout;
    sendSndNke_ = new QCheckBox("Send SND_NKE", this);
    sendSndNke_->setObjectName("CheckSndNke");
    sendAppReset_ = new QCheckBox("Send Application Reset", this);
    sendAppReset_->setObjectName("CheckAppReset");
    cutAfter_ = new QCheckBox("Cut after            responses", this);
    cutAfter_->setObjectName("CheckCutAfter");
    cutAfter_->setChecked(true);
    // Edit10 sits in the gap of the check box's caption.
    edit10_ = new QLineEdit(cutAfter_);
    edit10_->setObjectName("Edit10");
    edit10_->setMaxLength(3);
    edit10_->setText("1");
    edit10_->installEventFilter(this);
    multiTelegram_ = new QCheckBox("Multi-telegram", this);
    multiTelegram_->setObjectName("CheckMultiTelegram");
    multiTelegram_->setChecked(true);
    multiTelegram_->setEnabled(false);
    multiTelegram_->hide();
    options->addWidget(sendSndNke_, 0, 0);
    options->addWidget(sendAppReset_, 1, 0);
    options->addWidget(cutAfter_, 0, 1);
    options->addWidget(multiTelegram_, 1, 1);
    layout->addLayout(options);

    // How long answers are waited for: the standard's window or the long one of old.
    auto* timing = new QHBoxLayout;
    timing->addWidget(new QLabel("Answer window:", this));
    answerWindow_ = new QComboBox(this);
    answerWindow_->setObjectName("AnswerWindow");
    answerWindow_->addItem("Standard (EN 13757-2)", static_cast<int>(AnswerWindow::Standard));
    answerWindow_->addItem("Long (2 s)", static_cast<int>(AnswerWindow::Long));
    answerWindow_->setCurrentIndex(1);
    answerWindow_->setToolTip("Standard: as fast as EN 13757-2 allows. Long: for long cables, "
                              "radio bridges or slow converters.");
    timing->addWidget(answerWindow_, 1);
    layout->addLayout(timing);

    // The two options change at once, also without "Connect", however they are ticked.
    // Each box writes only its own option: showing the dialog sets them one by one.
    connect(sendSndNke_, &QCheckBox::toggled, this, [this](bool on) { state_.options.sendSndNke = on; });
    connect(sendAppReset_, &QCheckBox::toggled, this, [this](bool on) { state_.options.sendAppReset = on; });
    // So does the answer window beside them.
    connect(answerWindow_, &QComboBox::currentIndexChanged, this, [this] {
        state_.options.timing.window = static_cast<AnswerWindow>(answerWindow_->currentData().toInt());
    });
    connect(cutAfter_, &QCheckBox::toggled, edit10_, &QLineEdit::setEnabled);
}

void MbusOptionsBox::showState() {
    sendSndNke_->setChecked(state_.options.sendSndNke);
    sendAppReset_->setChecked(state_.options.sendAppReset);
    answerWindow_->setCurrentIndex(answerWindow_->findData(static_cast<int>(state_.options.timing.window)));
}

void MbusOptionsBox::placeEdit10() {
    // Where the blanks of the caption begin.
    QStyleOptionButton option;
    option.initFrom(cutAfter_);
    const QRect text = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, cutAfter_);
    const QFontMetrics metrics(cutAfter_->font());
    const int gap = metrics.horizontalAdvance("            ");
    edit10_->setGeometry(text.left() + metrics.horizontalAdvance("Cut after "), 0, gap - 2 * metrics.horizontalAdvance(' '),
                         cutAfter_->height());
}

int MbusOptionsBox::cutAfterLimit() const {
    bool ok = false;
    const int value = edit10_->text().toInt(&ok, 10);
    return ok ? value : -1;
}

void MbusOptionsBox::checkCutAfter() {
    const int limit = cutAfterLimit();
    if (limit >= 1 && limit <= 999) return;
    checkingCutAfter_ = true;
    host_.message(MessageKind::Confirmation, kInvalidCutAfter, Buttons::Retry);
    if (edit10_->isEnabled() && edit10_->isVisible()) edit10_->setFocus();
    checkingCutAfter_ = false;
}

void MbusOptionsBox::takeOver() {
    auto& options = state_.options;
    if (cutAfter_->isChecked()) {
        options.cutAfterEnabled = 1;
        // Kept as typed (-1 when not a number): outside 1..999 it never cuts a read.
        options.cutAfterLimit = cutAfterLimit();
        checkCutAfter();
    } else {
        options.cutAfterEnabled = 0;
        options.cutAfterLimit = 0;
    }
    options.timing.window = static_cast<AnswerWindow>(answerWindow_->currentData().toInt());
}

void MbusOptionsBox::flashEdit10() {
    QPalette red = edit10_->palette();
    red.setColor(QPalette::Base, QColor(255, 0, 0));
    edit10_->setPalette(red);
    QTimer::singleShot(kFlashMs, edit10_, [edit = edit10_] { edit->setPalette(QPalette()); });
}

bool MbusOptionsBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit10_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (!text.isEmpty()) {
            const QChar ch = text.front();
            // Digits and Backspace pass; control keys (Enter, Tab, Escape) keep their
            // meaning; every other character is dropped with a red flash.
            if ((ch >= '0' && ch <= '9') || ch == '\b' || ch.unicode() < 0x20 || ch.unicode() == 0x7f) return false;
            flashEdit10();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut && !checkingCutAfter_) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Leaving the field inside the dialog, not the dialog losing the focus.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) checkCutAfter();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ms
