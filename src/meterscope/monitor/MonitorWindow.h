#pragma once
// The monitor window: the watched meters with their counts, the read interval, Start /
// Pause / Stop, every record's latest value, and charts of the ticked records. The poll
// loop itself is the core's Monitor; this window starts its rounds from a timer and
// shows what they read. The charts share one time range: the whole run, the last minutes
// or hours, or a stretch zoomed into; readings missing leave a gap, failed reads a mark.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "netops/Monitor.h"

class QCheckBox;
class QComboBox;
class QScatterSeries;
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

    QTableWidget* metersTable() const { return meters_; }
    QTableWidget* recordsTable() const { return records_; }
    QSpinBox* intervalBox() const { return interval_; }
    QSpinBox* telegramsBox() const { return telegrams_; }
    QComboBox* rangeBox() const { return range_; }
    // The time range all charts show (ms since 1970), once a chart is drawn.
    std::optional<std::pair<qint64, qint64>> shownRange() const;
    QLabel* statusLabel() const { return status_; }
    QLabel* hoverLabel() const { return hover_; }
    std::vector<QChartView*> chartViews() const;
    // The text shown when the pointer rests on a plotted point.
    static QString HoverText(const QString& name, const QString& unit, double value, qint64 wallMs);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // One ticked record: a line for each stretch without missing readings.
    struct Plot {
        std::size_t meter;
        std::size_t record;
        std::vector<QLineSeries*> segments;
        QValueAxis* axis;
        QString name;
        QString unit;
        std::size_t chart;
    };
    struct ChartParts {
        QChartView* view;
        QDateTimeAxis* time;
        QValueAxis* firstAxis;
        QScatterSeries* failures;  // a mark for each failed read of its meters
    };
    void schedule();
    void runRound();
    void updateButtons();
    void refreshMeters();
    void refreshRecords();
    void rebuildCharts();
    void buildCharts();
    void refreshCharts();
    void recordTicked(int row, int column);
    void hovered(std::size_t plot, const QPointF& at, bool on);
    QLineSeries* addSegment(Plot& plot);
    // Shows the state: the text, and the same for assistive tools, with a change event.
    static void setStateText(QLabel* label, const QString& text);
    void setShownRange(qint64 from, qint64 to);

    TFormMain& main_;
    Monitor& monitor_;
    PathChooser logChooser_;
    QString logPath_;  // offered by the log chooser
    PathChooser pngChooser_;
    QTimer* roundTimer_;
    QTableWidget* meters_;
    QTableWidget* records_;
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
    QVBoxLayout* chartsLayout_;
    std::vector<QChartView*> views_;
    std::vector<Plot> plots_;
    std::vector<ChartParts> charts_;
    // A range zoomed into or panned to; none: the view chooser's.
    std::optional<std::pair<qint64, qint64>> zoom_;
    bool settingRange_ = false;
    // (meter, record) of each row of the records table.
    std::vector<std::pair<std::size_t, std::size_t>> rows_;
    bool inRound_ = false;
};

}  // namespace ms
