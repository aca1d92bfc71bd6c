#pragma once
// Some level converters echo every byte the PC sends. This port sits in front of the
// link and drops the echo: when the bytes received after a request begin with exactly
// that request, they are dropped; any other first bytes are passed on as they came.
// Bytes that so far match the request are held back until the whole request matched or
// a byte differed, so an echo never looks like the start of an answer.
#include <functional>

#include "bus/Link.h"

namespace ms {

class EchoFilter : public ByteStream {
  public:
    explicit EchoFilter(ByteStream* inner = nullptr) : inner_(inner) {}

    void setInner(ByteStream* inner);
    ByteStream* inner() const { return inner_; }
    // Called once per connection, the first time an echo was dropped.
    void setEchoNotice(std::function<void()> notice) { notice_ = std::move(notice); }
    // A new connection: the echo notice may come again.
    void reset();

    bool isOpen() const override { return inner_ && inner_->isOpen(); }
    int bytesWaiting() override;
    int read(std::uint8_t* dst, int max) override;
    WriteResult write(const std::uint8_t* src, int count) override;
    void discardInput() override;
    void discardOutput() override;
    bool canWaitForInput() const override { return inner_ && inner_->canWaitForInput(); }
    bool waitForInput(int ms) override;
    SerialDeviceKind deviceKind() const override;
    LineChange setLine(int baudRate, std::uint8_t parityCode) override;
    LineChange lineChangeState() override;
    std::string takeLineRemark() override;
    int roundTripMs() const override { return inner_ ? inner_->roundTripMs() : 0; }

  private:
    // Moves what the inner port holds through the echo check into ready_; -1 when closed.
    int pull();

    ByteStream* inner_;
    std::function<void()> notice_;
    Bytes expected_;  // the request whose echo may still come
    Bytes held_;      // received bytes that so far equal the start of expected_
    Bytes ready_;     // bytes passed on
    bool noticed_ = false;
};

}  // namespace ms
