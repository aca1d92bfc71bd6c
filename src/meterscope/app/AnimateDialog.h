#pragma once
// The wait dialog that bus operations show while they run: a small always-on-top
// window with an animation, a text under it and an optional button. TAnimatedialog is
// the component the main window owns; TFormanimate is its window.
#include <QDialog>
#include <QObject>
#include <functional>

class QLabel;
class QPushButton;

namespace ms {

class AnimationView;

class TFormanimate : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 216;
    static constexpr int kClientHeight = 96;
    static constexpr int kHeightWithButton = 162;
    static constexpr int kHeightWithoutButton = 123;

    explicit TFormanimate(QWidget* parent = nullptr);

    AnimationView* Animate1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

class TAnimatedialog : public QObject {
    Q_OBJECT
public:
    enum class CommonAvi { None, CopyFiles };
    enum BorderIcon { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };

    explicit TAnimatedialog(QWidget* owner);
    ~TAnimatedialog() override;

    QString Caption() const { return caption_; }
    void setCaption(const QString& text);
    QString Captionlabel() const { return captionLabel_; }
    void setCaptionlabel(const QString& text);
    // Accepted only when the file exists, ends in ".avi" (any case) and holds a playable
    // clip; otherwise Filename becomes empty and the built-in animation plays.
    QString Filename() const { return filename_; }
    void setFilename(const QString& path);
    CommonAvi commonAvi() const { return commonAvi_; }
    void setCommonAvi(CommonAvi avi);
    // A Windows colour value: red in the low byte, then green, then blue.
    int Color() const { return color_; }
    void setColor(int windowsColor);
    static QColor ToQColor(int windowsColor);
    int BorderIcons() const { return borderIcons_; }
    void setBorderIcons(int icons);
    QString CaptionButton() const { return captionButton_; }
    void setCaptionButton(const QString& text);
    bool VisibleButton() const { return visibleButton_; }
    void setVisibleButton(bool visible);

    std::function<void()> OnButtonClick;
    std::function<void()> OnFormShow;
    std::function<void()> OnFormClose;

    void ShowDialog();
    void HideDialog();

    TFormanimate& form() { return *form_; }

private:
    void applyWindowFlags();

    TFormanimate* form_;
    QString caption_;
    QString captionLabel_;
    QString filename_;
    CommonAvi commonAvi_ = CommonAvi::CopyFiles;
    int color_ = 0;
    int borderIcons_ = 0;
    QString captionButton_;
    bool visibleButton_ = false;
    QMetaObject::Connection buttonRoute_;
};

}  // namespace ms

namespace ms {

// The clip built into the program, and its copy on disk that the wait dialog plays.
inline const char kAnimationResource[] = ":/animation/build.avi";
// Copies the built-in clip byte for byte to targetFile (created or overwritten); false
// on any failure, with nothing shown.
bool ExtractAnimation(const QString& targetFile);

}  // namespace ms
