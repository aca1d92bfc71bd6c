#pragma once
// The monitor window: the watched meters with their counts, the read interval, Start /
// Pause / Stop, every record's latest value, and charts of the ticked records. The poll
// loop itself is the core's Monitor; this window starts its rounds from a timer and
// shows what they read: the tables are models that a read of a meter changes in that
// meter's rows only, the charts (MonitorCharts) take the meter's new readings.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "netops/Monitor.h"

class QCheckBox;
class QComboBox;
class QChartView;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;

namespace ms {

class TFormMain;
class MonitorCharts;
class MonitorMetersModel;
class MonitorRecordsModel;

class MonitorWindow : public QWidget {
    Q_OBJECT
  public:
    MonitorWindow(TFormMain& main, Monitor& monitor);

    // Where the CSV log goes, asked at Start; an empty text cancels the start.
    using PathChooser = std::function<QString(QWidget* parent)>;
    void setLogChooser(PathChooser chooser) { logChooser_ = std::move(chooser); }
    void setPngChooser(PathChooser chooser) { pngChooser_ = std::move(chooser); }

    void StartClick();
    void PauseClick();
    void StopClick();
    void RemoveClick();
    void SavePngClick();
    // The time axis: closer in or further out around the middle, earlier or later by
    // half the range shown; back to the range the view chooser names.
    void ZoomInClick();
    void ZoomOutClick();
    void EarlierClick();
    void LaterClick();
    void ResetZoomClick();
    // Shows the monitor's meters and records as they are now.
    void refresh();
    // After a watch list was loaded: its settings into the controls, its log file
    // offered at the next Start.
    void takeSetup(const QString& logPath);

    QTableView* metersTable() const { return meters_; }
    QTableView* recordsTable() const { return records_; }
    QSpinBox* intervalBox() const { return interval_; }
    QSpinBox* telegramsBox() const { return telegrams_; }
    QComboBox* rangeBox() const { return range_; }
    // The time range all charts show (ms since 1970), once a chart is drawn.
    std::optional<std::pair<qint64, qint64>> shownRange() const;
    QLabel* statusLabel() const { return status_; }
    QLabel* hoverLabel() const { return hover_; }
    std::vector<QChartView*> chartViews() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Shows what a read of the meter with this index changed.
    void meterRead(std::size_t meter);
    void schedule();
    void runRound();
    void updateButtons();
    // Shows the state: the text, and the same for assistive tools, with a change event.
    static void setStateText(QLabel* label, const QString& text);

    TFormMain& main_;
    Monitor& monitor_;
    PathChooser logChooser_;
    QString logPath_;  // offered by the log chooser
    PathChooser pngChooser_;
    QTimer* roundTimer_;
    MonitorMetersModel* metersModel_;
    MonitorRecordsModel* recordsModel_;
    QTableView* meters_;
    QTableView* records_;
    QSpinBox* interval_;
    QSpinBox* telegrams_;
    QComboBox* range_;
    QLabel* intervalInForce_;
    QCheckBox* failuresOnly_;
    QPushButton* start_;
    QPushButton* pause_;
    QPushButton* stop_;
    QPushButton* remove_;
    QPushButton* savePng_;
    QLabel* status_;
    QLabel* hover_;
    QWidget* chartsHolder_;
    MonitorCharts* charts_;
    bool inRound_ = false;
};

}  // namespace ms
