#pragma once
// "New Project" and "Close Project" of the File menu, and the closing step the main
// window runs when it closes.
#include <QObject>

namespace ms {

class TFormMain;
class TFNewProj;

class ProjectLifecycle : public QObject {
    Q_OBJECT
public:
    explicit ProjectLifecycle(TFormMain& window);

    TFNewProj& newProjectDialog() { return *dialog_; }

    void NewProject1Click();
    void CloseWorkspace1Click();

private:
    TFormMain& window_;
    TFNewProj* dialog_;
};

}  // namespace ms
