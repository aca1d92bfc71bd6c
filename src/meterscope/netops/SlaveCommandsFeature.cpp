#include "netops/SlaveCommandsFeature.h"

#include <QAction>
#include <QComboBox>
#include <QSignalBlocker>
#include <QTableWidget>

#include "app/FormMain.h"
#include "bus/Codes.h"
#include "dialogs/FormMainFIS.h"
#include "lists/GridColumns.h"
#include "lists/SlaveListsView.h"

namespace ms {
SlaveCommandsFeature::SlaveCommandsFeature(TFormMain& window) : QObject(&window), window_(window) {
    const auto hook = [this, &window](const char* caption,
                                      void (SlaveCommandsFeature::*handler)()) {
        // A caption the window has no action for is skipped without a message, so the text here
        // must match the menu entry exactly.
        if (QAction* action = window.action(QString::fromLatin1(caption)))
            connect(action, &QAction::triggered, this, handler);
    };
    hook("Change BaudRate...", &SlaveCommandsFeature::ChangeBaudRate2Click);
    hook("Set Primary Address via Identification Number",
         &SlaveCommandsFeature::SetPrimaryAddressviaIdentificationNumber1Click);
    hook("Set Identification Number via Primary Address",
         &SlaveCommandsFeature::SetIdentificationNumberviaPrimaryAddress1Click);
    hook("Send SND_NKE to Address", &SlaveCommandsFeature::SendSNDNKEtoAddress1Click);
    hook("Send SND_NKE to all", &SlaveCommandsFeature::SendSNDNKEtoall1Click);
    hook("Send Application Reset to Address",
         &SlaveCommandsFeature::SendApplicationResettoAddress1Click);
    hook("Send Application Reset to all", &SlaveCommandsFeature::SendApplicationResettoall1Click);
}

void SlaveCommandsFeature::ChangeBaudRate2Click() {
    run(SlaveCommand::ChangeBaudRate);
}
void SlaveCommandsFeature::SetPrimaryAddressviaIdentificationNumber1Click() {
    run(SlaveCommand::SetPrimaryAddress);
}
void SlaveCommandsFeature::SetIdentificationNumberviaPrimaryAddress1Click() {
    run(SlaveCommand::SetIdentificationNumber);
}
void SlaveCommandsFeature::SendSNDNKEtoAddress1Click() {
    run(SlaveCommand::SndNkeToAddress);
}
void SlaveCommandsFeature::SendSNDNKEtoall1Click() {
    run(SlaveCommand::SndNkeToAll);
}
void SlaveCommandsFeature::SendApplicationResettoAddress1Click() {
    run(SlaveCommand::ApplicationResetToAddress);
}
void SlaveCommandsFeature::SendApplicationResettoall1Click() {
    run(SlaveCommand::ApplicationResetToAll);
}

TFormMainFIS& SlaveCommandsFeature::baudRateDialog() {
    // The window is the dialog's parent and deletes it; the QPointer then reads null instead of
    // dangling.
    if (!baudDialog_) baudDialog_ = new TFormMainFIS(TFormMainFIS::Mode::ChangeBaudrate, &window_);
    return *baudDialog_;
}

void SlaveCommandsFeature::run(SlaveCommand command) {
    auto* lists = window_.feature<SlaveListsView>();
    if (!lists) return;
    const std::optional<SlaveGrid::SelectedRow> selected = lists->slaves().selectedRow();
    if (!selected) return;
    const int gridRow = selected->gridRow;
    const std::string& cell = selected->primaryCell;

    CommandUi ui;
    ui.idBeforeEdit = selected->idBeforeEdit;
    ui.showSecondary = [lists, gridRow](const std::string& text) {
        lists->slaves().showCellText(gridRow, kSlaveSecondary, text);
    };
    ui.askBaudCode = [this]() -> std::optional<std::uint8_t> {
        TFormMainFIS& dialog = baudRateDialog();
        if (dialog.exec() != QDialog::Accepted || window_.closed()) return std::nullopt;
        return dialog.newBaudCode();
    };
    const CommandOutcome outcome = RunSlaveCommand(window_.bus(), command, cell, ui);
    if (outcome.snifferEnded) window_.gapSelector()->setVisible(false);
    if (window_.closed() || !outcome.written) return;
    if (outcome.primaryCell) lists->slaves().showCellText(gridRow, kSlavePrimary, *outcome.primaryCell);
    if (outcome.secondaryCell) {
        lists->slaves().showCellText(gridRow, kSlaveSecondary, *outcome.secondaryCell);
        lists->slaves().forgetIdBeforeEdit(gridRow);
    }
    if (outcome.baudCode) lists->slaves().showCellText(gridRow, kSlaveBaud, BaudCodeText(*outcome.baudCode));
}

}  // namespace ms
