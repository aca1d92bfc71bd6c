#pragma once
// The slave commands of the slave list's pop-up menu: SND_NKE and application reset to
// the selected slave or to all, new primary address, new identification number and
// "Change BaudRate..." with its dialog. The core runs the command; this side writes the
// results into the selected row.
#include <QObject>
#include <QPointer>

#include "netops/SlaveCommands.h"

namespace ms {

class TFormMain;
class TFormMainFIS;

class SlaveCommandsFeature : public QObject {
    Q_OBJECT
  public:
    explicit SlaveCommandsFeature(TFormMain& window);

    void ChangeBaudRate2Click();
    void SetPrimaryAddressviaIdentificationNumber1Click();
    void SetIdentificationNumberviaPrimaryAddress1Click();
    void SendSNDNKEtoAddress1Click();
    void SendSNDNKEtoall1Click();
    void SendApplicationResettoAddress1Click();
    void SendApplicationResettoall1Click();

    // The "Change Baudrate" dialog, created on first use and kept for the run.
    TFormMainFIS& baudRateDialog();

  private:
    void run(SlaveCommand command);

    TFormMain& window_;
    QPointer<TFormMainFIS> baudDialog_;
};

}  // namespace ms
