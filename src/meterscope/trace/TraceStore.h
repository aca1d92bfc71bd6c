#pragma once
// The lines of the trace pane. The newest stay in memory up to a budget of bytes; older
// ones go, a block of kBlockLines at a time, to a temporary file of the owner's only
// (removed with the store, so when the trace is cleared or the program ends; on Linux
// the file has no name unless spillFileName asks for one, so not even a crash leaves it). Memory
// holds, for the lines in the file, only where each block starts and the colours it
// uses, and the few blocks read last. A file that cannot be made or written keeps every
// line in memory from then on, until the store is cleared.
#include <QRgb>
#include <QString>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace ms {

struct TraceLine {
    QString text;
    QRgb rgb;
};

class TraceStore {
public:
    static constexpr int kBlockLines = 64;
    static constexpr qsizetype kDefaultMemoryBytes = qsizetype{16} << 20;

    // Lines beyond memoryBytes go to a file in folder (empty: the system's temporary
    // folder).
    explicit TraceStore(qsizetype memoryBytes = kDefaultMemoryBytes, QString folder = {});
    ~TraceStore();
    TraceStore(const TraceStore&) = delete;
    TraceStore& operator=(const TraceStore&) = delete;

    int size() const { return spilled() + static_cast<int>(tail_.size()); }
    bool empty() const { return size() == 0; }
    TraceLine line(int index) const;
    int lengthOf(int index) const { return static_cast<int>(line(index).text.size()); }

    void append(const QString& text, QRgb rgb);
    // Every line gone and the file with them; budget and folder stay.
    void clear();
    // Lines first..last become the one line.
    void replace(int first, int last, const TraceLine& with);
    // Applies to the next line appended; a file already begun stays where it is.
    void setLimits(qsizetype memoryBytes, QString folder) {
        memoryBytes_ = memoryBytes;
        folder_ = std::move(folder);
    }
    // An empty store of the same budget and folder, to be filled and swapped in.
    std::unique_ptr<TraceStore> emptyLike() const;
    void swap(TraceStore& other) noexcept;

    // Calls visit for the lines first..last-1 in order, a block at a time.
    void forEach(int first, int last,
                 const std::function<void(const TraceLine&)>& visit) const;
    // The colours of the lines, in the order they first occur.
    std::vector<QRgb> colours() const;

    // The file holding the older lines; empty while there is none.
    QString spillFileName() const;
    int spilled() const { return static_cast<int>(blocks_.size()) * kBlockLines; }

private:
    struct Block {
        qint64 offset;                // where the block starts in the file
        std::vector<QRgb> colours;    // in the order they first occur in it
    };
    using Lines = std::vector<TraceLine>;

    void spillOldest();
    bool openFile();
    const Lines& block(int index) const;
    Lines readBlock(int index) const;
    static qsizetype costOf(const QString& text);

    qsizetype memoryBytes_;
    QString folder_;
    class SpillFile;
    std::unique_ptr<SpillFile> file_;
    qint64 fileEnd_ = 0;
    bool fileBroken_ = false;  // a write failed: no more spilling until cleared
    std::vector<Block> blocks_;
    std::deque<TraceLine> tail_;
    qsizetype tailBytes_ = 0;
    // The blocks read last, the newest first.
    mutable std::list<std::pair<int, Lines>> cache_;
};

}  // namespace ms
