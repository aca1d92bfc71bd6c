#pragma once
// "Tool" -> "Send Custom String...": opens TFormSend modally; the dialog is created once
// so that it keeps its input and answer for the run.
#include <QObject>
#include <QPointer>

namespace ms {

class TFormMain;
class TFormSend;

class CustomFrameFeature : public QObject {
    Q_OBJECT
  public:
    explicit CustomFrameFeature(TFormMain& window);

    void SendCustomString1Click();
    TFormSend& dialog();

  private:
    TFormMain& window_;
    QPointer<TFormSend> dialog_;
};

}  // namespace ms
