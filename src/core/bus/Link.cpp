#include "bus/Link.h"

#include <algorithm>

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
        awaiting_.store(false, std::memory_order_release);
        buffer_.assign(data, data + std::min(length, kCapacity));
    }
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

}  // namespace ms
