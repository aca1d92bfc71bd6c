#include "app/FormMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/AnimateDialog.h"
#include "app/Features.h"
#include "app/FormHelp.h"
#include "app/SettingsFile.h"
#include "netops/Stop.h"

namespace ms {
namespace {

QLabel* boldLabel(const QString& name, const QString& text, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

QWidget* holder(const QString& name, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return w;
}

}  // namespace

TFormMain::TFormMain(AppState& state, const AppPaths& paths, QWidget* parent)
    : QMainWindow(parent),
      state_(state),
      paths_(paths),
      host_(*this),
      bus_(state, clock_, host_),
      prompter_(std::make_unique<MessageBoxPrompter>(this)) {
    setObjectName("FormMain");
    setWindowTitle("Korvex - QS4091  Analyzer & Scanner M-Bus");
    setWindowIcon(QIcon(QPixmap::fromImage(TFormhelp::productPicture())));
    resize(1000, 720);
    buildMenus();
    buildPanels();
    buildStatusBar();
    aboutBox_ = new TFormhelp(this);
    FormCreate();
    installFeatures(*this);
}

TFormMain::~TFormMain() {
    // Features may hold the links the bus points to: they go first, newest first.
    for (auto it = features_.rbegin(); it != features_.rend(); ++it) delete *it;
    features_.clear();
    bus_.attach(nullptr);
}

void TFormMain::setPrompter(std::unique_ptr<Prompter> prompter) {
    prompter_.setTarget(std::move(prompter));
}

QAction* TFormMain::action(const QString& caption) const { return actions_.value(caption); }

QLabel* TFormMain::label(Label which) const {
    switch (which) {
        case Label::Labelscan2: return Labelscan2_;
        case Label::slavefound: return slavefound_;
        case Label::LabelNumslave: return LabelNumslave_;
    }
    return nullptr;
}

QPushButton* TFormMain::button(const QString& caption) const { return buttons_.value(caption); }

QLabel* TFormMain::statusPanel(int index) const {
    return index == 0 || index == 1 ? statusPanels_[index] : nullptr;
}

void TFormMain::setConnectionStatus(bool connected) {
    statusPanels_[0]->setText(connected ? "Connection State: Connected"
                                        : "Connection State: Disconnected");
}

void TFormMain::setProjectStatus(const QString& projectName) {
    statusPanels_[1]->setText("Project Opened: " + projectName);
}

void TFormMain::addFeature(QObject* feature) {
    if (!feature) return;
    feature->setParent(this);
    features_.push_back(feature);
    // A feature deleted early must not be deleted again.
    connect(feature, &QObject::destroyed, this, [this](QObject* gone) {
        std::erase(features_, gone);
    });
}

QAction* TFormMain::addEntry(QMenu* menu, const QString& caption) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(caption);
    actions_.insert(caption, a);
    return a;
}

void TFormMain::buildMenus() {
    auto topMenu = [&](const QString& caption) {
        QMenu* m = menuBar()->addMenu(caption);
        m->setObjectName(caption);
        m->menuAction()->setObjectName(caption);
        actions_.insert(caption, m->menuAction());
        return m;
    };
    QMenu* file = topMenu("File");
    // The desktop's standard keys, shown in the menus.
    addEntry(file, "New Project")->setShortcut(QKeySequence::New);
    addEntry(file, "Open Project")->setShortcut(QKeySequence::Open);
    file->addSeparator();
    addEntry(file, "Save Project")->setShortcut(QKeySequence::Save);
    addEntry(file, "Close Project");
    file->addSeparator();
    addEntry(file, "Export Configuration Document");
    file->addSeparator();
    QAction* exit = addEntry(file, "Exit");
    // Some platforms bind no key to Quit (their window manager closes with Alt+F4).
    const QKeySequence quit(QKeySequence::Quit);
    exit->setShortcut(quit.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q) : quit);
    connect(exit, &QAction::triggered, this, &TFormMain::Exit1Click);

    QMenu* connection = topMenu("Connection");
    addEntry(connection, "Connect...");
    addEntry(connection, "Disconnect");

    QMenu* functions = topMenu("Functions");
    addEntry(functions, "Scan by Primary Address");
    functions->addSeparator();
    addEntry(functions, "Scan by Secondary Address");
    functions->addSeparator();
    addEntry(functions, "SNIFFER Mode");
    functions->addSeparator();
    addEntry(functions, "Monitor...");

    QMenu* tool = topMenu("Tool");
    addEntry(tool, "Calculate Manufacturer ID");
    addEntry(tool, "Send Custom String...");
    tool->addSeparator();
    addEntry(tool, "Update Firmware - Serial Device");
    addEntry(tool, "Update Firmware - Ethernet Device");

    QMenu* help = topMenu("Help");
    QAction* about = addEntry(help, "About...");
    about->setShortcut(Qt::Key_F1);
    connect(about, &QAction::triggered, this, &TFormMain::About1Click);

    slavePopup_ = new QMenu(this);
    slavePopup_->setObjectName("PopupSlave");
    for (const char* caption :
         {"Insert Slave", "Delete Slave", "Clear List", "Read Slave by Primary Address",
          "Read Slave by Secondary Address", "Change BaudRate...",
          "Set Primary Address via Identification Number",
          "Set Identification Number via Primary Address", "Send SND_NKE to Address",
          "Send SND_NKE to all", "Send Application Reset to Address",
          "Send Application Reset to all", "Add to Monitor"})
        addEntry(slavePopup_, caption);
    addEntry(slavePopup_, "Set Decryption Key...");

    tracePopup_ = new QMenu(this);
    tracePopup_->setObjectName("PopupMenu1");
    for (const char* caption : {"Copy", "Delete", "Select All", "Clear All"})
        addEntry(tracePopup_, caption);
    // Shown in the popup; the trace pane itself answers the key.
    actions_.value("Copy")->setShortcut(QKeySequence::Copy);
    actions_.value("Copy")->setShortcutContext(Qt::WidgetShortcut);
}

void TFormMain::buildPanels() {
    auto* central = new QWidget(this);
    central->setObjectName("central");
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(4, 4, 4, 0);
    outer->setSpacing(4);

    auto makeButton = [&](const QString& caption, QWidget* parent) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(caption);
        buttons_.insert(caption, b);
        return b;
    };

    // Upper panel: slave list, trace tool bar, trace.
    auto* upper = new QWidget(central);
    upper->setObjectName("PanelUp");
    auto* up = new QVBoxLayout(upper);
    up->setContentsMargins(0, 0, 0, 0);
    up->setSpacing(3);
    auto* slaveHeader = new QHBoxLayout;
    slaveHeader->addWidget(new QLabel("List of slaves:", upper));
    LabelNumslave_ = boldLabel("LabelNumslave", "Num. Slave: 0", QColor(0, 0, 128), upper);
    slaveHeader->addSpacing(12);
    slaveHeader->addWidget(LabelNumslave_);
    slaveHeader->addStretch();
    up->addLayout(slaveHeader);
    slaveGridHolder_ = holder("slaveGridHolder", upper);
    slaveGridHolder_->setMinimumHeight(120);
    up->addWidget(slaveGridHolder_, 1);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    bar->addWidget(new QLabel("Communication trace:", upper));
    bar->addSpacing(12);
    bar->addWidget(new QLabel("Slaves found", upper));
    slavefound_ = boldLabel("slavefound", "--", QColor(255, 0, 0), upper);
    bar->addWidget(slavefound_);
    bar->addSpacing(12);
    QPushButton* stop = makeButton("STOP", upper);
    connect(stop, &QPushButton::clicked, this, &TFormMain::btnstopClick);
    bar->addWidget(stop);
    bar->addSpacing(12);
    bar->addWidget(new QLabel("Now Scanning: Baudrate/ Parity/ ID:", upper));
    Labelscan2_ = boldLabel("Labelscan2", "-", QColor(0, 0, 255), upper);
    bar->addWidget(Labelscan2_);
    ComboBox1_ = new QComboBox(upper);
    ComboBox1_->setObjectName("ComboBox1");
    for (int i = 1; i <= 600; ++i) ComboBox1_->addItem(QString::number(i));
    ComboBox1_->setCurrentText("30");
    ComboBox1_->setVisible(false);
    bar->addWidget(ComboBox1_);
    bar->addStretch();
    bar->addWidget(makeButton("Save Log", upper));
    bar->addWidget(makeButton("Clear Log", upper));
    up->addLayout(bar);
    traceHolder_ = holder("traceHolder", upper);
    up->addWidget(traceHolder_, 2);

    // Lower panel: variable list.
    auto* lower = new QWidget(central);
    lower->setObjectName("PanelDown");
    auto* down = new QVBoxLayout(lower);
    down->setContentsMargins(0, 0, 0, 0);
    down->setSpacing(3);
    auto* varHeader = new QHBoxLayout;
    varHeader->addWidget(new QLabel("List of variables:", lower));
    varHeader->addSpacing(24);
    auto* hint = new QLabel("To load the icon, double click in the desired cell", lower);
    QPalette hp = hint->palette();
    hp.setColor(QPalette::WindowText, QColor(0, 0, 255));
    hint->setPalette(hp);
    varHeader->addWidget(hint);
    varHeader->addStretch();
    down->addLayout(varHeader);
    variableGridHolder_ = holder("variableGridHolder", lower);
    down->addWidget(variableGridHolder_, 1);

    splitter_ = new QSplitter(Qt::Vertical, central);
    splitter_->setObjectName("Splitter1");
    splitter_->setHandleWidth(3);
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(upper);
    splitter_->addWidget(lower);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({272 + 150, 250});
    outer->addWidget(splitter_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    QPushButton* exit = makeButton("Exit", central);
    exit->setMinimumWidth(90);
    connect(exit, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(exit);
    outer->addLayout(bottom);
    setCentralWidget(central);
}

void TFormMain::buildStatusBar() {
    statusPanels_[0] = new QLabel("Connection State: Disconnected", this);
    statusPanels_[0]->setObjectName("StatusPanel0");
    statusPanels_[0]->setFixedWidth(250);
    statusPanels_[1] = new QLabel("Project Opened: - - - -", this);
    statusPanels_[1]->setObjectName("StatusPanel1");
    statusBar()->addWidget(statusPanels_[0]);
    statusBar()->addWidget(statusPanels_[1], 1);
}

void TFormMain::FormCreate() {
    QDir().mkpath(paths_.masterFolder);
    QDir().mkpath(paths_.bankFolder);
    // Remembered for FormShow: a first start tells the user about the new folder.
    defaultDirCreated_ = !QFileInfo(paths_.defaultProjectDir).isDir() &&
                         QDir().mkpath(paths_.defaultProjectDir);
    animationExtracted_ = ExtractAnimation(animationFile());

    waitDialog_ = new TAnimatedialog(this);
    waitDialog_->setCaption("Submitting requests");
    waitDialog_->setCaptionlabel("Wait...............");
    if (animationExtracted_) waitDialog_->setFilename(animationFile());
    waitDialog_->setColor(11657376);
}

void TFormMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    FormShow();
}

void TFormMain::FormShow() {
    const QString separator = QLocale::system().decimalPoint();
    if (separator.isEmpty())
        prompter().ask(MessageKind::Plain, "Error get Buffer of Windows System", Buttons::Ok);
    else
        decimalSeparator_ = separator.at(0);

    host_.clearTrace();

    state_.projectName.clear();
    state_.projectDir.clear();
    state_.projectFile.clear();
    state_.scanTableFile.clear();
    state_.linkChoice = LinkKind::Com;
    state_.connected = false;
    state_.projectSaved = true;

    state_.ProjectSlaveList.clear();
    state_.SlaveList.clear();
    state_.current = Combination{1, 0};
    LabelNumslave_->setText("Num. Slave: 0");

    for (const char* caption : {"Connection", "Functions", "Save Project", "Close Project",
                                "Export Configuration Document", "Send Custom String..."})
        action(caption)->setEnabled(false);
    for (QAction* a : slavePopup_->actions()) a->setEnabled(false);

    if (!QFileInfo(paths_.defaultProjectDir).isDir() && QDir().mkpath(paths_.defaultProjectDir))
        defaultDirCreated_ = true;

    state_.scanTable = MakeScanTable();

    const ProjectSettings settings = ReadProjectSettings(paths_.settingsFile);
    bool loaded = false;
    if (!settings.name.isEmpty() && !settings.dir.isEmpty() && QFileInfo(settings.dir).isDir()) {
        state_.projectName = settings.name.toStdString();
        state_.projectDir = settings.dir.toStdString();
        const QString folder = settings.dir + "/" + settings.name + "/";
        state_.projectFile = (folder + "ProjMeterscope.xml").toStdString();
        state_.scanTableFile = (folder + "listabaudpar.xml").toStdString();
        loaded = projectLoader_ && projectLoader_();
    }
    // Without a load that ran the scans start from 300 bps, NONE.
    if (!loaded) state_.scanTable[0].enabled = 1;

    const QString projectDir = QString::fromStdString(state_.projectDir);
    if (projectDir.isEmpty() || !QFileInfo(projectDir).isDir())
        state_.projectDir = paths_.defaultProjectDir.toStdString();

    if (defaultDirCreated_) {
        defaultDirCreated_ = false;
        prompter().ask(MessageKind::Information,
                       "Was created a new folder " + paths_.defaultProjectDir +
                           " as default Project Directory",
                       Buttons::Ok);
    }

    for (QWidget* w : slaveGridHolder_->findChildren<QWidget*>()) {
        if (w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
            w->setFocus();
            break;
        }
    }

    state_.operationFlag = false;
    state_.snifferFlag = false;
    state_.SelectedSlaveRow = -1;
    emit formShown();
}

void TFormMain::Exit1Click() {
    state_.operationFlag = false;
    state_.snifferFlag = false;
    close();
}

void TFormMain::About1Click() { aboutBox_->exec(); }

void TFormMain::btnstopClick() {
    if (StopOperation(bus_)) ComboBox1_->setVisible(false);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // A second close while the first one still lets messages run is the same close.
    if (!closing_ && !closed_ && !FormClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

bool TFormMain::FormClose() {
    closing_ = true;
    // A running operation or sniffer loop tests these flags every 10 ms and unwinds.
    state_.snifferFlag = false;
    state_.operationFlag = false;
    for (int i = 0; i < 11; ++i) {
        QCoreApplication::processEvents();
        clock_.sleepMs(10);
    }
    if (!closeProject()) {
        closing_ = false;
        return false;
    }
    waitDialog_->HideDialog();
    closing_ = false;
    closed_ = true;
    emit formClosed();
    return true;
}

bool TFormMain::closeProject() {
    if (projectCloser_) return projectCloser_();
    if (!state_.projectSaved)
        prompter().ask(MessageKind::Confirmation, "Do you want to save project?", Buttons::YesNo);
    return true;
}

}  // namespace ms
