#include "project/NewProjectDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/Prompter.h"
#include "project/ConfigExport.h"
#include "project/ProjectName.h"

namespace ms {

TFNewProj::TFNewProj(Prompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter) {
    setObjectName("TFNewProj");
    setWindowTitle("New Project");
    setFixedSize(364, 156);
    chooser_ = [](QWidget* p, const QString& start) {
        return QFileDialog::getExistingDirectory(p, "Select directory", start);
    };

    nameCaption_ = new QLabel("Project Name", this);
    nameCaption_->setGeometry(12, 8, 200, 16);
    ENProj_ = new QLineEdit(this);
    ENProj_->setObjectName("ENProj");
    ENProj_->setGeometry(12, 26, 220, 22);

    dirCaption_ = new QLabel("Directory", this);
    dirCaption_->setGeometry(12, 54, 200, 16);
    labeldir_ = new QLabel(this);
    labeldir_->setObjectName("labeldir");
    labeldir_->setGeometry(12, 72, 260, 44);
    labeldir_->setWordWrap(true);
    labeldir_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labeldir_->setStyleSheet("color: blue;");

    auto* selectCaption = new QLabel("Select directory", this);
    selectCaption->setGeometry(244, 8, 110, 16);
    auto* browse = new QPushButton("...", this);
    browse->setObjectName("LbButton3");
    browse->setGeometry(244, 26, 40, 22);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("LbButton1");
    ok->setGeometry(196, 124, 76, 26);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("LbButton2");
    cancel->setGeometry(280, 124, 76, 26);

    Panel1_ = new QWidget(this);
    Panel1_->setObjectName("Panel1");
    Panel1_->setGeometry(0, 0, 364, 116);
    Panel1_->setAutoFillBackground(true);
    auto* typeCaption = new QLabel("Select Dispositive Type", Panel1_);
    typeCaption->setGeometry(12, 16, 300, 16);
    ComboBox1_ = new QComboBox(Panel1_);
    ComboBox1_->setObjectName("ComboBox1");
    ComboBox1_->setGeometry(12, 38, 340, 24);
    ComboBox1_->addItems(deviceTypes());

    connect(ok, &QPushButton::clicked, this, &TFNewProj::LbButton1Click);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &TFNewProj::LbButton3Click);
}

QStringList TFNewProj::deviceTypes() {
    QStringList types;
    for (std::string_view name : kGatewayTypeNames)
        types << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return types;
}

QString TFNewProj::projectName() const { return ENProj_->text(); }

void TFNewProj::showEvent(QShowEvent* event) {
    const bool typeMode = mode_ == SelectType;
    Panel1_->setVisible(typeMode);
    for (QWidget* w : {static_cast<QWidget*>(labeldir_), static_cast<QWidget*>(ENProj_),
                       static_cast<QWidget*>(dirCaption_), static_cast<QWidget*>(nameCaption_)})
        w->setVisible(!typeMode);
    if (typeMode) {
        Panel1_->raise();
        setWindowTitle("Select type");
        if (deviceType_ >= 0 && deviceType_ < ComboBox1_->count())
            ComboBox1_->setCurrentIndex(deviceType_);
    } else {
        setWindowTitle(mode_ == SelectDirectory ? "Select project directory" : "New Project");
        if (chosenDir_.isEmpty()) chosenDir_ = currentProjectDir_;
        showChosenDir();
        ENProj_->clear();
        ENProj_->setFocus();
    }
    QDialog::showEvent(event);
}

void TFNewProj::showChosenDir() { labeldir_->setText(QDir::toNativeSeparators(chosenDir_)); }

void TFNewProj::LbButton3Click() {
    const QString picked = chooser_(this, chosenDir_);
    if (!picked.isNull()) chosenDir_ = picked;
    if (chosenDir_.isEmpty()) chosenDir_ = currentProjectDir_;
    if (chosenDir_.size() > 1 && (chosenDir_.endsWith('\\') || chosenDir_.endsWith('/')))
        chosenDir_.chop(1);
    showChosenDir();
}

void TFNewProj::LbButton1Click() {
    if (mode_ == SelectType) {
        deviceType_ = ComboBox1_->currentIndex();
        accept();
        return;
    }
    const QString name = ENProj_->text();
    if (!IsValidProjectName(name.toStdString())) {
        prompter_.ask(MessageKind::Error, "The project name " + name + " not is a valid name!",
                      Buttons::Ok);
        return;
    }
    if (QDir(QDir(chosenDir_).filePath(name)).exists()) {
        prompter_.ask(MessageKind::Error, "A project with this name already exists!",
                      Buttons::Ok);
        return;
    }
    accept();
}

}  // namespace ms
