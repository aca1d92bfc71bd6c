#include "project/ExportFeature.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "app/FormMain.h"
#include "project/ConfigExport.h"
#include "project/SaveFileChooser.h"
#include "project/NewProjectDialog.h"

namespace ms {

namespace {

// An existing file is replaced without a question.
QString DefaultSaveChooser(QWidget* parent, const QString& folder, const QString& fileName) {
    return ChooseSaveFile(parent, folder, fileName, "xml files (*.xml)", Overwrite::Replace);
}

}  // namespace

ExportFeature::ExportFeature(TFormMain& window)
    : QObject(&window),
      window_(window),
      typeDialog_(new TFNewProj(window.prompter(), &window)),
      chooser_(DefaultSaveChooser) {
    setObjectName("ExportFeature");
    typeDialog_->setMode(TFNewProj::SelectType);
    connect(window.action("Export Configuration Document"), &QAction::triggered, this,
            &ExportFeature::ExportConfigurationDocument1Click);
}

void ExportFeature::ExportConfigurationDocument1Click() {
    AppState& state = window_.state();
    state.operationFlag = false;
    state.snifferFlag = false;

    if (ExportedSlaveList(state).empty()) {
        window_.prompter().ask(MessageKind::Warning,
                               "Attention! Do not save a project without a list of slaves",
                               Buttons::Ok);
        return;
    }

    typeDialog_->setMode(TFNewProj::SelectType);
    typeDialog_->setDeviceType(gatewayType_);
    if (typeDialog_->exec() != QDialog::Accepted) return;
    gatewayType_ = typeDialog_->deviceType();

    if (initialFolder_.isEmpty() && !state.projectDir.empty() && !state.projectName.empty()) {
        const QString folder = QDir(QString::fromStdString(state.projectDir))
                                   .filePath(QString::fromStdString(state.projectName));
        if (QFileInfo(folder).isDir()) initialFolder_ = folder;
    }
    const QString chosen =
        chooser_(&window_, initialFolder_,
                 QString::fromUtf8(kConfigurationFileName.data(), kConfigurationFileName.size()));
    if (chosen.isEmpty()) return;
    const QString file = QString::fromStdString(WithXmlExtension(chosen.toStdString()));

    // Slaves without a usable combination get no rate in the document: say which.
    if (const std::string notice = LeftOutNotice(state); !notice.empty())
        window_.prompter().ask(MessageKind::Warning, QString::fromStdString(notice), Buttons::Ok);

    const std::string error =
        ExportConfiguration(state, gatewayType_, std::filesystem::path(file.toStdU16String()));
    if (!error.empty())
        window_.prompter().ask(MessageKind::Error, QString::fromStdString(error), Buttons::Ok);
}

}  // namespace ms
