#pragma once
// The project commands of the File menu ("New Project", "Open Project", "Save Project",
// "Close Project"), the project load the window runs at start, and the closing step it
// runs when it closes.
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QWidget;

namespace ms {

class TFormMain;
class TFNewProj;

class ProjectLifecycle : public QObject {
    Q_OBJECT
  public:
    explicit ProjectLifecycle(TFormMain& window);

    TFNewProj& newProjectDialog() { return *dialog_; }

    // The folder chooser of "Open Project": the chosen path, or a null QString on cancel.
    // Tests replace it.
    using DirectoryChooser = std::function<QString(QWidget* parent, const QString& start)>;
    void setDirectoryChooser(DirectoryChooser chooser) { chooser_ = std::move(chooser); }

    void NewProject1Click();
    void OpenWorkspace1Click();
    void SaveWorkspace1Click();
    void CloseWorkspace1Click();

    // Saves the open project; false (after telling the user why) when nothing was saved.
    bool saveProject();
    // Loads the project the state's identity names (the start-up load) and shows it. False
    // when the load failed: the user was told, nothing changed and no project is open.
    bool loadProject();
    // Closes the project after the save question. A save the user asked for that fails
    // keeps the project open (false); when the window closes, the user may still close
    // without saving.
    bool closeProject(bool windowClosing);

    // Why nothing may be written into this project folder now (its load failed earlier in
    // the run), or an empty text. Every write into a project folder asks first.
    QString writeRefusal(const QString& folder) const;
    // Why the trace file of this folder may not be written now (a trace file that could
    // not be read and could not be moved aside either), or an empty text.
    QString traceWriteRefusal(const QString& folder) const;

    // Writes the project's keys owner-only into its folder's keys file; an empty text, or
    // why nothing was written (no project folder yet, or a folder whose project or keys
    // file could not be loaded: its files are kept as they are).
    QString saveKeys();

  private:
    // Reads the folder's keys file into the state's keys (none when there is no file). A
    // file that cannot be read is reported, kept as it is and never written this run.
    void loadKeys(const QString& folder);
    // Loads a project folder and shows what it held. A load that fails changes nothing,
    // is reported, and the folder is never saved over for the rest of the run.
    bool loadFolder(const QString& folder);
    // A trace file the pane refused: moved aside under a name that says so, the user told
    // where; kept in place (and never written) when it cannot be moved.
    void keepRefusedTrace(const QString& folder, const QString& traceFile);
    void setIdentity(const QString& name, const QString& dir);
    void showProjectOpen();
    void showNoProject();

    TFormMain& window_;
    TFNewProj* dialog_;
    DirectoryChooser chooser_;
    QSet<QString> unloadable_;  // folders whose load failed, as FolderKey gives them
    QSet<QString> keptTraces_;  // folders whose unreadable trace file stayed in place
    QSet<QString> keptKeys_;    // folders whose unreadable keys file stays in place
};

}  // namespace ms
