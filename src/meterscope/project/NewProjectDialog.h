#pragma once
// The dialog that names a new project, chooses the directory of a project whose folder
// is missing, and chooses the gateway type for the configuration export.
#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ms {

class Prompter;

class TFNewProj : public QDialog {
    Q_OBJECT
public:
    enum Mode { SelectDirectory = 0, NewProject = 1, SelectType = 2 };
    // Opens a folder chooser on a start folder; returns the chosen path, or a null
    // QString on cancel. Tests replace it.
    using DirectoryChooser = std::function<QString(QWidget* parent, const QString& start)>;

    TFNewProj(Prompter& prompter, QWidget* parent = nullptr);

    void setMode(Mode mode) { mode_ = mode; }
    Mode mode() const { return mode_; }
    // The directory shown when nothing was chosen yet (the current project directory).
    void setCurrentProjectDir(const QString& dir) { currentProjectDir_ = dir; }
    QString chosenDirectory() const { return chosenDir_; }
    QString projectName() const;
    void setDeviceType(int index) { deviceType_ = index; }
    int deviceType() const { return deviceType_; }
    void setDirectoryChooser(DirectoryChooser chooser) { chooser_ = std::move(chooser); }

    static QStringList deviceTypes();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void LbButton1Click();
    void LbButton3Click();
    void showChosenDir();

    Prompter& prompter_;
    Mode mode_ = NewProject;
    QString chosenDir_;
    QString currentProjectDir_;
    int deviceType_ = 0;
    DirectoryChooser chooser_;

    QLineEdit* ENProj_;
    QLabel* labeldir_;
    QLabel* nameCaption_;
    QLabel* dirCaption_;
    QWidget* Panel1_;
    QComboBox* ComboBox1_;
};

}  // namespace ms
