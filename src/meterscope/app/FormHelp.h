#pragma once
// The about box: program and manual codes with their web links, the version, the
// maker's web address, two pictures and "Close".
#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;

namespace ms {

class TFormhelp : public QDialog {
    Q_OBJECT
public:
    explicit TFormhelp(QWidget* parent = nullptr);

    // Opens a web page in the default browser; tests replace it.
    using UrlOpener = std::function<void(const QUrl&)>;
    void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

    QLabel* softwareLink() const { return softwareLink_; }
    QLabel* manualLink() const { return manualLink_; }
    QLabel* homeLink() const { return homeLink_; }

    static QImage productPicture();  // 81 x 81
    static QImage makerLogo();       // 281 x 33

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* makeLink(const QString& text, const QString& url, const QString& hint);

    UrlOpener opener_;
    QLabel* softwareLink_;
    QLabel* manualLink_;
    QLabel* homeLink_;
};

}  // namespace ms
