#pragma once
// What the level converter's port and the TCP gateway link share: a non-blocking
// descriptor whose bytes are moved into a buffer that the waiting loops poll, and a
// handler called once when the far end goes away under the program.
#include <functional>
#include <string>

#include "bus/Link.h"

namespace ms {

class PolledStream : public SerialPort {
  public:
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

  protected:
    // Moves what the descriptor holds into rx_; false once the link is lost.
    virtual bool pump() = 0;
    void closeStream();
    void lose(const std::string& reason);

    int fd_ = -1;
    Bytes rx_;

  private:
    std::function<void(const std::string&)> lost_;
};

}  // namespace ms
