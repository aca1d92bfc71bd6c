#include "trace/TraceStore.h"

#include <QDir>
#include <QTemporaryFile>
#include <algorithm>
#include <cstring>

namespace ms {

// Unbuffered: a write that fails leaves nothing behind to be written later, so the
// file can be cut back to its last whole block and read on.
class TraceStore::SpillFile : public QTemporaryFile {
public:
    using QTemporaryFile::QTemporaryFile;
    bool open() { return QTemporaryFile::open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

namespace {

constexpr std::size_t kCachedBlocks = 4;
constexpr auto kBlock = static_cast<std::size_t>(TraceStore::kBlockLines);

// A line in the file: a variable-length number (the text's length times two, plus one
// when the text is kept as 16-bit units rather than Latin-1), three bytes of colour,
// then the text.
void PutNumber(QByteArray& out, quint64 value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

bool GetNumber(const char*& at, const char* end, quint64& value) {
    value = 0;
    for (int shift = 0; at < end && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        value |= quint64{byte & 0x7Fu} << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

bool IsLatin1(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 256; });
}

void Encode(QByteArray& out, const TraceLine& line) {
    const bool wide = !IsLatin1(line.text);
    PutNumber(out, static_cast<quint64>(line.text.size()) * 2 + (wide ? 1 : 0));
    out += static_cast<char>(qRed(line.rgb));
    out += static_cast<char>(qGreen(line.rgb));
    out += static_cast<char>(qBlue(line.rgb));
    if (wide) {
        out.append(reinterpret_cast<const char*>(line.text.utf16()), line.text.size() * 2);
    } else {
        out += line.text.toLatin1();
    }
}

void AddColour(std::vector<QRgb>& colours, QRgb rgb) {
    if (std::find(colours.begin(), colours.end(), rgb) == colours.end()) colours.push_back(rgb);
}

}  // namespace

TraceStore::TraceStore(qsizetype memoryBytes, QString folder)
    : memoryBytes_(memoryBytes), folder_(std::move(folder)) {}

TraceStore::~TraceStore() = default;

std::unique_ptr<TraceStore> TraceStore::emptyLike() const {
    return std::make_unique<TraceStore>(memoryBytes_, folder_);
}

void TraceStore::swap(TraceStore& other) noexcept {
    std::swap(memoryBytes_, other.memoryBytes_);
    std::swap(folder_, other.folder_);
    std::swap(file_, other.file_);
    std::swap(fileEnd_, other.fileEnd_);
    std::swap(fileBroken_, other.fileBroken_);
    std::swap(blocks_, other.blocks_);
    std::swap(tail_, other.tail_);
    std::swap(tailBytes_, other.tailBytes_);
    std::swap(cache_, other.cache_);
}

// A line held in memory: its text in 16-bit units, the string's header and the
// allocator's share.
qsizetype TraceStore::costOf(const QString& text) {
    return static_cast<qsizetype>(sizeof(TraceLine)) + 32 + text.size() * 2;
}

TraceLine TraceStore::line(int index) const {
    const int inFile = spilled();
    if (index >= inFile) return tail_[static_cast<std::size_t>(index - inFile)];
    return block(index / kBlockLines)[static_cast<std::size_t>(index % kBlockLines)];
}

void TraceStore::append(const QString& text, QRgb rgb) {
    tail_.push_back({text, rgb});
    tailBytes_ += costOf(text);
    if (tailBytes_ > memoryBytes_ && tail_.size() >= kBlock && !fileBroken_) spillOldest();
}

void TraceStore::clear() {
    TraceStore fresh(memoryBytes_, folder_);
    swap(fresh);  // the file goes with fresh
}

void TraceStore::replace(int first, int last, const TraceLine& with) {
    const int inFile = spilled();
    if (first >= inFile) {
        const auto from = tail_.begin() + (first - inFile);
        const auto to = tail_.begin() + (last - inFile) + 1;
        for (auto it = from; it != to; ++it) tailBytes_ -= costOf(it->text);
        *from = with;
        tailBytes_ += costOf(with.text);
        tail_.erase(from + 1, to);
        return;
    }
    // Lines in the file: the whole trace is written anew, through a store of its own.
    const auto fresh = emptyLike();
    const auto take = [&fresh](const TraceLine& l) { fresh->append(l.text, l.rgb); };
    forEach(0, first, take);
    take(with);
    forEach(last + 1, size(), take);
    swap(*fresh);
}

bool TraceStore::openFile() {
    const QString folder = folder_.isEmpty() ? QDir::tempPath() : folder_;
    auto file = std::make_unique<SpillFile>(QDir(folder).filePath("meterscope-trace-XXXXXX"));
    // QTemporaryFile makes the file for the owner only and removes it when it goes (on
    // Linux it has no name at all until one is asked for).
    if (!file->open()) return false;
    file_ = std::move(file);
    fileEnd_ = 0;
    return true;
}

void TraceStore::spillOldest() {
    if (!file_ && !openFile()) {
        fileBroken_ = true;
        return;
    }
    QByteArray bytes;
    Block entry{fileEnd_, {}};
    for (std::size_t i = 0; i < kBlock; ++i) {
        Encode(bytes, tail_[i]);
        AddColour(entry.colours, tail_[i].rgb);
    }
    const bool written = file_->seek(fileEnd_) && file_->write(bytes) == bytes.size();
    if (!written) {
        // A full disk, say: the file keeps what it had, the lines stay here.
        file_->resize(fileEnd_);
        fileBroken_ = true;
        return;
    }
    fileEnd_ += bytes.size();
    blocks_.push_back(std::move(entry));
    for (std::size_t i = 0; i < kBlock; ++i) {
        tailBytes_ -= costOf(tail_.front().text);
        tail_.pop_front();
    }
}

TraceStore::Lines TraceStore::readBlock(int index) const {
    const auto at = static_cast<std::size_t>(index);
    const qint64 begin = blocks_[at].offset;
    const qint64 end = at + 1 < blocks_.size() ? blocks_[at + 1].offset : fileEnd_;
    QByteArray bytes;
    if (file_->seek(begin)) bytes = file_->read(end - begin);
    Lines lines;
    lines.reserve(kBlock);
    const char* p = bytes.constData();
    const char* stop = p + bytes.size();
    quint64 head = 0;
    while (lines.size() < kBlock && GetNumber(p, stop, head)) {
        const bool wide = head & 1;
        const auto length = static_cast<qsizetype>(head / 2);
        const qsizetype bytesOfText = wide ? length * 2 : length;
        if (stop - p < 3 + bytesOfText) break;
        const QRgb rgb = qRgb(static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]),
                              static_cast<unsigned char>(p[2]));
        p += 3;
        QString text;
        if (wide) {
            text.resize(length);
            std::memcpy(text.data(), p, static_cast<std::size_t>(bytesOfText));
        } else {
            text = QString::fromLatin1(p, length);
        }
        p += bytesOfText;
        lines.push_back({std::move(text), rgb});
    }
    // A file that can no longer be read shows empty lines rather than failing.
    lines.resize(kBlock, TraceLine{QString(), qRgb(0, 0, 0)});
    return lines;
}

const TraceStore::Lines& TraceStore::block(int index) const {
    const auto hit = std::find_if(cache_.begin(), cache_.end(),
                                  [index](const auto& entry) { return entry.first == index; });
    if (hit != cache_.end()) {
        cache_.splice(cache_.begin(), cache_, hit);
    } else {
        if (cache_.size() >= kCachedBlocks) cache_.pop_back();
        cache_.emplace_front(index, readBlock(index));
    }
    return cache_.front().second;
}

void TraceStore::forEach(int first, int last,
                         const std::function<void(const TraceLine&)>& visit) const {
    first = std::max(first, 0);
    last = std::min(last, size());
    const int inFile = spilled();
    for (int i = first; i < std::min(last, inFile);) {
        const int b = i / kBlockLines;
        const auto cached = std::find_if(cache_.begin(), cache_.end(),
                                         [b](const auto& entry) { return entry.first == b; });
        // Read past the cache, so that a save does not push out what the view shows.
        const Lines read = cached == cache_.end() ? readBlock(b) : Lines();
        const Lines& lines = cached == cache_.end() ? read : cached->second;
        const int end = std::min(last, (b + 1) * kBlockLines);
        for (; i < end; ++i) visit(lines[static_cast<std::size_t>(i % kBlockLines)]);
    }
    for (int i = std::max(first, inFile); i < last; ++i)
        visit(tail_[static_cast<std::size_t>(i - inFile)]);
}

std::vector<QRgb> TraceStore::colours() const {
    std::vector<QRgb> out;
    for (const Block& b : blocks_)
        for (QRgb rgb : b.colours) AddColour(out, rgb);
    for (const TraceLine& l : tail_) AddColour(out, l.rgb);
    return out;
}

QString TraceStore::spillFileName() const { return file_ ? file_->fileName() : QString(); }

}  // namespace ms
