/*
 * One dialog class with two faces, chosen by the mode at construction: a converter between three
 * manufacturer letters and their number, and a baud rate chooser. The constructor builds the
 * widgets of its mode only, so members belonging to the other mode must not be used. In the
 * converter, each Calculate button reads its input field and writes the result box beside it. In
 * the chooser, OK and Cancel end the dialog with accept or reject, and the selected code is read
 * through newBaudCode.
 */
#include "dialogs/FormMainFIS.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cmath>

#include "bus/Codes.h"
#include "decode/Decode.h"
#include "decode/HexText.h"
#include "dialogs/NamedButton.h"

namespace ms {

namespace {

// Read-only rather than disabled, so the user can still select and copy the result.
QLineEdit* ResultBox(QWidget* parent, const char* name) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setReadOnly(true);
    return box;
}

}  // namespace

TFormMainFIS::TFormMainFIS(Mode mode, QWidget* parent) : QDialog(parent), mode_(mode) {
    setObjectName("FormMainFIS");
    switch (mode_) {
        case Mode::ManufacturerCalculator: BuildCalculator(); break;
        case Mode::ChangeBaudrate: BuildChangeBaudrate(); break;
    }
}

// The dialog lives on the stack and exec returns only once it is closed, so its widgets are gone
// when this function returns. The dialog result is ignored because there is nothing to accept.
void TFormMainFIS::ShowManufacturerCalculator(QWidget* parent) {
    TFormMainFIS dialog(Mode::ManufacturerCalculator, parent);
    dialog.exec();
}

void TFormMainFIS::BuildCalculator() {
    setWindowTitle("Calculate Manufacturing or  Manufacturer ID");
    setFixedSize(344, 202);

    auto* info = new QLabel(
        "You can calculate the manufacturing value from Manufacturer ID or calculate the "
        "Manufacturer ID from manufacturing",
        this);
    info->setObjectName("LabelInfo");
    info->setWordWrap(true);

    auto* panel = new QGroupBox(this);
    panel->setObjectName("PanelCalc");
    auto* grid = new QGridLayout(panel);

    // Row 1: letters to number.
    auto* lettersLabel = new QLabel("Manufacturer >>", panel);
    lettersLabel->setObjectName("LabelManufacturer");
    // The start texts form one matching pair, BQT and A34, in both directions. Change them
    // together, along with the two result texts.
    lettersEdit_ = new QLineEdit("BQT", panel);
    lettersEdit_->setObjectName("EditManufacturer");
    lettersEdit_->setMaxLength(3);
    lettersEdit_->setPlaceholderText("Insert three letters");
    lettersEdit_->setToolTip("Insert three letters");
    auto* calcId = NamedButton(panel, "ButtonCalcId", "Calculate");
    auto* idCaption = new QLabel("Manufacturer ID", panel);
    idCaption->setObjectName("LabelManufacturerIdResult");
    idResult_ = ResultBox(panel, "EditManufacturerIdResult");
    idResult_->setText("$A34");

    // Row 2: number to letters.
    auto* hexLabel = new QLabel("Manufacturer ID >>", panel);
    hexLabel->setObjectName("LabelManufacturerId");
    hexEdit_ = new QLineEdit("A34", panel);
    hexEdit_->setObjectName("EditManufacturerId");
    hexEdit_->setMaxLength(4);
    hexEdit_->setPlaceholderText("Insert up to four numbers");
    hexEdit_->setToolTip("Insert up to four numbers");
    // The length limit of 4 also counts a minus sign, so typed input ranges from -FFF to FFFF
    // (-4095 to 65535). An empty field and a lone "-" pass the validator too; CalcLettersClick
    // deals with them.
    hexEdit_->setValidator(new QRegularExpressionValidator(
        QRegularExpression("-?[0-9A-Fa-f]{0,4}"), hexEdit_));
    auto* calcLetters = NamedButton(panel, "ButtonCalcManufacturer", "Calculate");
    auto* lettersCaption = new QLabel("Manufacturer", panel);
    lettersCaption->setObjectName("LabelManufacturerResult");
    lettersResult_ = ResultBox(panel, "EditManufacturerResult");
    lettersResult_->setText("BQT");

    // Grid rows 0 and 2 hold only the captions above the result boxes; inputs, buttons and results
    // share rows 1 and 3.
    grid->addWidget(idCaption, 0, 3);
    grid->addWidget(lettersLabel, 1, 0);
    grid->addWidget(lettersEdit_, 1, 1);
    grid->addWidget(calcId, 1, 2);
    grid->addWidget(idResult_, 1, 3);
    grid->addWidget(lettersCaption, 2, 3);
    grid->addWidget(hexLabel, 3, 0);
    grid->addWidget(hexEdit_, 3, 1);
    grid->addWidget(calcLetters, 3, 2);
    grid->addWidget(lettersResult_, 3, 3);

    auto* close = NamedButton(this, "ButtonClose", "Close");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info);
    layout->addWidget(panel);
    layout->addWidget(close, 0, Qt::AlignRight);

    connect(calcId, &QPushButton::clicked, this, &TFormMainFIS::CalcIdClick);
    connect(calcLetters, &QPushButton::clicked, this, &TFormMainFIS::CalcLettersClick);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormMainFIS::BuildChangeBaudrate() {
    setWindowTitle("Change Baudrate");
    setFixedSize(344, 202);
    // A caption without the title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* label = new QLabel("New Baud Rate:", this);
    label->setObjectName("LabelBaudRate");
    ComboBox2_ = new QComboBox(this);
    ComboBox2_->setObjectName("ComboBox2");
    ComboBox2_->setEditable(false);
    // The second entry is written without a blank; entry i stands for kBaudCodes[i].
    ComboBox2_->addItems({"300 bps", "600bps", "1200 bps", "2400 bps", "4800 bps", "9600 bps",
                          "19200 bps", "38400 bps"});
    // 300 bps is preselected, so OK without a choice yields kBaudCodes[0].
    ComboBox2_->setCurrentIndex(0);

    auto* bottom = new QFrame(this);
    bottom->setObjectName("PanelButtons");
    auto* ok = NamedButton(bottom, "ButtonOk", "OK");
    ok->setDefault(true);
    auto* cancel = NamedButton(bottom, "ButtonCancel", "Cancel");
    auto* buttons = new QHBoxLayout(bottom);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    // Created without a parent; addLayout below hands it to the dialog's layout, which then owns
    // it.
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(ComboBox2_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    layout->addWidget(bottom);

    // Cancel does not reset the combo box, so newBaudCode still returns the selected entry after a
    // reject. The caller has to check the dialog result first.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The list position is the table index: "9600 bps" is entry 5 and gives kBaudCodes[5]. No combo
// box (calculator mode), no selection (-1) or an index past the eight entries falls back to entry
// 0. Adding a rate means changing the list, the table and the limit of 8 together.
std::uint8_t TFormMainFIS::newBaudCode() const {
    const int index = ComboBox2_ ? ComboBox2_->currentIndex() : 0;
    return kBaudCodes[static_cast<std::size_t>(index < 0 || index >= 8 ? 0 : index)];
}

// The result is set to "0" first, so input shorter than three characters shows that instead of the
// previous result. Each letter counts as its code minus 64, in steps of 1024, 32 and 1; the three
// offsets are summed up as 64 * 1057 = 67648. For BQT: 66 * 1024 + 81 * 32 + 84 = 70260, minus
// 67648 is 2612, which is hex A34.
void TFormMainFIS::CalcIdClick() {
    idResult_->setText("0");
    const QString text = lettersEdit_->text();
    if (text.size() < 3) return;
    const QString upper = text.toUpper();
    lettersEdit_->setText(upper);
    // Whether the characters are letters is not checked: any character gives its number.
    const std::int64_t number = std::int64_t{upper[0].unicode()} * 1024 +
                                std::int64_t{upper[1].unicode()} * 32 + upper[2].unicode() -
                                67648;
    // Characters with codes below 64 can make the number negative, and the cast wraps it: "000"
    // gives -16912, passed on as 0xFFFFBDF0.
    idResult_->setText(QString::fromStdString("$" + hex::Value(static_cast<std::uint32_t>(number))));
}

// "--" stays in the result box whenever the input is empty or not a number, such as a lone "-".
// The text is read as hexadecimal, so "A34" becomes 2612.
void TFormMainFIS::CalcLettersClick() {
    lettersResult_->setText("--");
    const QString text = hexEdit_->text().trimmed();
    if (text.isEmpty()) return;
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok, 16);
    // Typed input stays far inside these limits; they ensure that the cast to 32 bits below cannot
    // change the value.
    if (!ok || number < -1000000 || number > 1000000) return;
    lettersResult_->setText(QString::fromStdString(
        ManufacturerLetters(static_cast<std::int32_t>(number))));
}

}  // namespace ms
