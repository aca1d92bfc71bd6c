#pragma once
// The two tables of the monitor window as models over the core's Monitor: the watched
// meters, a row each, and the records of them all, meter after meter. A model keeps its
// cells as they are shown; an update compares and tells the views only of the cells that
// changed, so that the read of one meter touches that meter's rows alone.
#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace ms {

class Monitor;

class MonitorTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  protected:
    struct Cell {
        QString text;
        QString toolTip;
        QColor background;                    // invalid: none of its own
        std::optional<Qt::CheckState> check;  // a tick box
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        bool operator==(const Cell&) const = default;
    };
    using Row = std::vector<Cell>;

    MonitorTableModel(Monitor& monitor, QStringList headers, QObject* parent);
    // The row as it is to be shown; dataChanged for each cell that differs.
    void setRow(int row, Row cells);
    // Empty rows, filled by setRow.
    void insertEmptyRows(int at, int count);
    void removeRowsAt(int at, int count);
    // Rows added or taken away at the end.
    void resize(int count);
    const Cell& cell(int row, int column) const { return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]; }

    Monitor& monitor_;

  private:
    QStringList headers_;
    std::vector<Row> rows_;
};

class MonitorMetersModel : public MonitorTableModel {
    Q_OBJECT
  public:
    enum Column { kMeter, kManufacturer, kReadBy, kSetting, kReads, kFailures, kLastGood, kAnswer };
    explicit MonitorMetersModel(Monitor& monitor, QObject* parent = nullptr);
    // Every meter as it is now.
    void sync();
    // After a read of the meter with this index.
    void meterRead(std::size_t meter);

  private:
    Row rowOf(std::size_t meter) const;
};

class MonitorRecordsModel : public MonitorTableModel {
    Q_OBJECT
  public:
    // "Record" is the record's number in the variable list.
    enum Column {
        kPlot,
        kMeter,
        kRecord,
        kDescription,
        kValue,
        kUnit,
        kStorage,
        kTariff,
        kSubunit,
        kFunction,
        kLastGood
    };
    explicit MonitorRecordsModel(Monitor& monitor, QObject* parent = nullptr);
    void sync();
    void meterRead(std::size_t meter);
    // (meter, record) shown in a row.
    std::optional<std::pair<std::size_t, std::size_t>> recordAt(int row) const;
    // A tick in "Plot" sets the record's plotted flag.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  signals:
    // A record was ticked or unticked.
    void plottedChanged();

  private:
    Row rowOf(std::size_t meter, std::size_t record) const;
    void layOut();

    std::vector<std::size_t> counts_;  // records of each meter, as shown
    std::vector<std::pair<std::size_t, std::size_t>> records_;  // (meter, record) of each row
};

}  // namespace ms
