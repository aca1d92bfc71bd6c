#include "link/EchoFilter.h"

#include <algorithm>

#include "link/PolledStream.h"

namespace ms {

void EchoFilter::setInner(ByteStream* inner) {
    inner_ = inner;
    reset();
}

void EchoFilter::reset() {
    expected_.clear();
    held_.clear();
    ready_.clear();
    noticed_ = false;
}

int EchoFilter::pull() {
    if (!inner_) return -1;
    const int waiting = inner_->bytesWaiting();
    if (waiting < 0) return -1;
    // What is taken over stays under the links' ceiling: a peer that floods leaves the rest
    // in the inner link, which closes itself once that is past its own ceiling.
    const std::size_t room =
        PolledStream::kBufferCeiling - std::min(ready_.size(), PolledStream::kBufferCeiling);
    const int take = std::min(waiting, static_cast<int>(room));
    if (take > 0) {
        Bytes chunk(static_cast<std::size_t>(take));
        chunk.resize(static_cast<std::size_t>(std::max(inner_->read(chunk.data(), take), 0)));
        for (const std::uint8_t byte : chunk) {
            if (expected_.empty()) {
                ready_.push_back(byte);
                continue;
            }
            if (byte == expected_[held_.size()]) {
                held_.push_back(byte);
                if (held_.size() == expected_.size()) {
                    // The whole request came back: an echo.
                    held_.clear();
                    expected_.clear();
                    if (!noticed_ && notice_) notice_();
                    noticed_ = true;
                }
                continue;
            }
            // Not the request: what was held is the start of the answer.
            ready_.insert(ready_.end(), held_.begin(), held_.end());
            ready_.push_back(byte);
            held_.clear();
            expected_.clear();
        }
    }
    return static_cast<int>(ready_.size());
}

int EchoFilter::bytesWaiting() { return pull(); }

int EchoFilter::read(std::uint8_t* dst, int max) {
    if (dst == nullptr || max <= 0 || pull() <= 0) return 0;
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(max), ready_.size());
    std::copy_n(ready_.begin(), count, dst);
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int>(count);
}

WriteResult EchoFilter::write(const std::uint8_t* src, int count) {
    if (!inner_) return WriteResult::Rejected;
    const WriteResult result = inner_->write(src, count);
    if (result == WriteResult::Ok && count > 0) {
        // Whatever is still held was no echo of this request.
        ready_.insert(ready_.end(), held_.begin(), held_.end());
        held_.clear();
        expected_.assign(src, src + count);
    }
    return result;
}

void EchoFilter::discardInput() {
    if (inner_) inner_->discardInput();
    held_.clear();
    ready_.clear();
}

void EchoFilter::discardOutput() {
    if (inner_) inner_->discardOutput();
}

bool EchoFilter::waitForInput(int ms) {
    if (!inner_) return false;
    const std::size_t before = ready_.size();
    if (!inner_->waitForInput(ms)) return false;
    return pull() > static_cast<int>(before);
}

SerialDeviceKind EchoFilter::deviceKind() const {
    return inner_ ? inner_->deviceKind() : SerialDeviceKind::Device;
}

LineChange EchoFilter::setLine(int baudRate, std::uint8_t parityCode) {
    return inner_ ? inner_->setLine(baudRate, parityCode) : LineChange::Failed;
}

LineChange EchoFilter::lineChangeState() {
    return inner_ ? inner_->lineChangeState() : LineChange::Failed;
}

std::string EchoFilter::takeLineRemark() { return inner_ ? inner_->takeLineRemark() : std::string(); }

}  // namespace ms
