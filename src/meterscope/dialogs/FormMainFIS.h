#pragma once
// The small tool dialog of the slave commands and the manufacturer ID calculator. Each use
// is a mode; the calculator converts between three letters and the 16-bit number.
#include <QDialog>
#include <cstdint>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace ms {

class TFormMainFIS : public QDialog {
    Q_OBJECT
public:
    enum class Mode {
        ManufacturerCalculator,  // "Tool" -> "Calculate Manufacturer ID"
        ChangeBaudrate,          // slave pop-up "Change BaudRate..."
    };

    explicit TFormMainFIS(Mode mode, QWidget* parent = nullptr);

    Mode mode() const { return mode_; }

    // Shows the calculator modally (the main window's "Calculate Manufacturer ID").
    static void ShowManufacturerCalculator(QWidget* parent);

    // Letters to number: row 1 "Calculate".
    void CalcIdClick();
    // Number to letters: row 2 "Calculate".
    void CalcLettersClick();

    // "Change Baudrate": the baud-rate code of the entry selected in ComboBox2.
    std::uint8_t newBaudCode() const;

private:
    void BuildCalculator();
    void BuildChangeBaudrate();

    Mode mode_;
    QLineEdit* lettersEdit_ = nullptr;
    QLineEdit* idResult_ = nullptr;
    QLineEdit* hexEdit_ = nullptr;
    QLineEdit* lettersResult_ = nullptr;
    QComboBox* ComboBox2_ = nullptr;
};

}  // namespace ms
