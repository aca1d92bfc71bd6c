#include "bus/Link.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "bus/Clock.h"

namespace ms {

void DatagramSlot::setExpectedSender(const std::string& host) {
    std::lock_guard lock(mutex_);
    expected_ = host;
}

std::string DatagramSlot::expectedSender() const {
    std::lock_guard lock(mutex_);
    return expected_;
}

bool DatagramSlot::deliver(const std::string& senderHost, const std::uint8_t* data,
                           std::size_t length, bool snifferFlag) {
    {
        std::lock_guard lock(mutex_);
        // Datagrams from anyone but the configured master are dropped.
        if (expected_.empty() || senderHost != expected_) return false;
        // An empty datagram carries no answer: it neither counts as one nor ends the wait.
        if (length == 0) return false;
        const bool awaiting = awaiting_.load(std::memory_order_acquire);
        // While the hardware's own answer is awaited, the bus frames it passes on are none.
        const bool answer = awaiting && (!hardwareOnly_.load(std::memory_order_acquire) ||
                                         IsHardwareAnswer(data, length));
        if (!answer && !snifferFlag) return false;
        Bytes datagram(data, data + std::min(length, kCapacity));
        if (answer) {
            awaiting_.store(false, std::memory_order_release);
            answerHeld_ = true;
        } else if (queue_.size() < kQueueLimit) {
            queue_.push_back(datagram);
        } else {
            ++overflow_;
        }
        // A sniffed datagram replaces the last one, but never an answer that its request
        // has not taken yet (that stays until the next request).
        if (answer || (!awaiting && !answerHeld_)) {
            buffer_ = std::move(datagram);
            // Marked ready under the lock: a request armed after this point clears the
            // mark, one armed before it has the datagram as its answer; never both.
            ready_.store(true, std::memory_order_release);
        }
    }
    queuedSignal_.notify_all();
    return true;
}

bool IsHardwareAnswer(const std::uint8_t* data, std::size_t length) {
    return length >= 4 && data[0] == 'D' && data[1] == 'o' && data[2] == 'n' && data[3] == 'e';
}

void DatagramSlot::armForReply(bool hardwareAnswerOnly) {
    // One step under the lock, so that a datagram delivered at the same moment is wholly
    // before the request (and cleared here) or wholly after it (its answer).
    std::lock_guard lock(mutex_);
    answerHeld_ = false;
    ready_.store(false, std::memory_order_release);
    hardwareOnly_.store(hardwareAnswerOnly, std::memory_order_release);
    awaiting_.store(true, std::memory_order_release);
}

Bytes DatagramSlot::take() const {
    std::lock_guard lock(mutex_);
    return buffer_;
}

bool DatagramSlot::takeQueued(Bytes& out) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

std::size_t DatagramSlot::takeOverflow() {
    std::lock_guard lock(mutex_);
    return std::exchange(overflow_, 0);
}

void DatagramSlot::clearQueue() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    overflow_ = 0;
}

std::size_t DatagramSlot::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool DatagramSlot::waitQueued(int ms) {
    std::unique_lock lock(mutex_);
    return queuedSignal_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                                  [this] { return !queue_.empty(); });
}

bool DatagramPort::sendRequest(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                               std::size_t length, bool hardwareAnswerOnly) {
    slot().setExpectedSender(host);
    slot().armForReply(hardwareAnswerOnly);
    return sendTo(host, port, data, length);
}

void DatagramPort::waitForDatagram(Clock& clock, int ms) {
    clock.sleepMs(ms);
}

}  // namespace ms
