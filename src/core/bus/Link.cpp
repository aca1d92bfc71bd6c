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
        if (!awaiting_.load(std::memory_order_acquire) && !snifferFlag) return false;
        const bool answer = awaiting_.load(std::memory_order_acquire);
        awaiting_.store(false, std::memory_order_release);
        buffer_.assign(data, data + std::min(length, kCapacity));
        if (!answer && snifferFlag) {
            if (queue_.size() < kQueueLimit)
                queue_.push_back(buffer_);
            else
                ++overflow_;
        }
    }
    queuedSignal_.notify_all();
    ready_.store(true, std::memory_order_release);
    return true;
}

void DatagramSlot::armForReply() {
    ready_.store(false, std::memory_order_release);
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

void DatagramPort::waitForDatagram(Clock& clock, int ms) {
    clock.sleepMs(ms);
}

}  // namespace ms
