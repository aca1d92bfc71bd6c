#pragma once
// The monitor window: the watched meters with their counts, the read interval, Start /
// Pause / Stop, every record's latest value, and charts of the ticked records. The poll
// loop itself is the core's Monitor; this window starts its rounds from a timer and
// shows what they read.
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "netops/Monitor.h"

class QCheckBox;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QVBoxLayout;
class QValueAxis;
class QDateTimeAxis;

namespace ms {

class TFormMain;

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
    // Shows the monitor's meters and records as they are now.
    void refresh();

    QTableWidget* metersTable() const { return meters_; }
    QTableWidget* recordsTable() const { return records_; }
    QSpinBox* intervalBox() const { return interval_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* hoverLabel() const { return hover_; }
    std::vector<QChartView*> chartViews() const;
    // The text shown when the pointer rests on a plotted point.
    static QString HoverText(const QString& name, const QString& unit, double value, qint64 wallMs);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Plot {
        std::size_t meter;
        std::size_t record;
        QLineSeries* series;
        QValueAxis* axis;
        QDateTimeAxis* time;
        std::size_t shown = 0;          // points of the history put into the series
        std::int64_t lastShownMs = -1;  // time of the last of them
    };
    void schedule();
    void runRound();
    void updateButtons();
    void refreshMeters();
    void refreshRecords();
    void rebuildCharts();
    void refreshCharts();
    void recordTicked(int row, int column);

    TFormMain& main_;
    Monitor& monitor_;
    PathChooser logChooser_;
    PathChooser pngChooser_;
    QTimer* roundTimer_;
    QTableWidget* meters_;
    QTableWidget* records_;
    QSpinBox* interval_;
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
    QVBoxLayout* chartsLayout_;
    std::vector<QChartView*> views_;
    std::vector<Plot> plots_;
    // (meter, record) of each row of the records table.
    std::vector<std::pair<std::size_t, std::size_t>> rows_;
    bool inRound_ = false;
};

}  // namespace ms
