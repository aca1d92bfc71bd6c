#pragma once
// What the level converter's port and the TCP gateway link share: a non-blocking
// descriptor whose bytes are moved into a buffer that the waiting loops poll, and a
// handler called once when the far end goes away under the program.
#include <functional>
#include <string>

#include "bus/Link.h"

namespace ms {

class PolledStream : public ByteStream {
  public:
    // The most bytes one look at the descriptor takes in, so that a peer that never stops
    // sending cannot hold a caller (every wait keeps its time-out).
    static constexpr std::size_t kTakePerCall = 16 * 1024;
    // The most received bytes held unread. A link past it is faulty (nothing on a bus
    // sends that much between two reads): it is closed and reported lost.
    static constexpr std::size_t kBufferCeiling = 64 * 1024;

    PolledStream() = default;
    ~PolledStream() override;
    PolledStream(const PolledStream&) = delete;
    PolledStream& operator=(const PolledStream&) = delete;

    // Called once when the link breaks; the link is closed by then.
    void setLostHandler(std::function<void(const std::string& reason)> handler) { lost_ = std::move(handler); }

    bool isOpen() const override { return fd_ >= 0; }
    int bytesWaiting() override;
    int read(std::uint8_t* dst, int max) override;
    bool canWaitForInput() const override { return fd_ >= 0; }
    // Blocks up to ms until new data bytes arrive (not mere protocol bytes).
    bool waitForInput(int ms) override;
    // Received bytes held unread.
    std::size_t buffered() const { return rx_.size(); }

  protected:
    // Moves what the descriptor holds into rx_; false once the link is lost.
    virtual bool pump() = 0;
    void closeStream();
    void lose(const std::string& reason);
    // After bytes were added to rx_: false (and the link lost) once it is past the ceiling.
    bool withinCeiling();

    int fd_ = -1;
    Bytes rx_;

  private:
    std::function<void(const std::string&)> lost_;
};

}  // namespace ms
