#pragma once
// The scans and reads on the main window: connects "Scan by Primary Address",
// "Scan by Secondary Address", "Read Slave by Primary Address" and "Read Slave by
// Secondary Address" to the core operations, then rebuilds the grids and sets the menus.
#include <QObject>

namespace ms {

class TFormMain;
struct ScanOutcome;

class NetOpsFeature : public QObject {
    Q_OBJECT
public:
    explicit NetOpsFeature(TFormMain& window);

    void SearchAddress1Click();    // "Scan by Primary Address"
    void SearchSecondary1Click();  // "Scan by Secondary Address"
    void ReadPrimary1Click();      // "Read Slave by Primary Address"
    void ReadSecondary1Click();    // "Read Slave by Secondary Address"

private:
    void afterScan(const ScanOutcome& outcome);
    void readSelected(bool bySecondary);

    TFormMain& window_;
};

}  // namespace ms
