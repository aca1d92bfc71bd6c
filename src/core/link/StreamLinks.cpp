/*
 * Switches between a serial link and a TCP link behind one echo filter. Opening either closes
 * both, then hands the new link to echo_, whose inner pointer is also the record of which link is
 * in use. Reads and writes go through port().
 */
#include "link/StreamLinks.h"

namespace ms {

StreamLinks::StreamLinks() {
    // The lambda keeps this, which stays valid because the class owns both links and cannot be
    // copied.
    auto report = [this](const std::string& reason) {
        if (lost_) lost_(where(), reason);
    };
    converter_.setLostHandler(report);
    gateway_.setLostHandler(report);
}

void StreamLinks::setLostHandler(std::function<void(const std::string&, const std::string&)> h) {
    lost_ = std::move(h);
}

std::string StreamLinks::openConverter(const std::string& device, int baudRate) {
    close();
    std::string error = converter_.open(device, baudRate);
    // Attached only after a successful open, so a failure leaves port() closed.
    if (error.empty()) echo_.setInner(&converter_);
    return error;
}

std::string StreamLinks::openGateway(const std::string& host, std::uint16_t port, TcpLink::Mode mode,
                                     int timeoutMs) {
    close();
    std::string error = gateway_.open(host, port, mode, timeoutMs);
    if (error.empty()) echo_.setInner(&gateway_);
    return error;
}

void StreamLinks::close() {
    converter_.close();
    gateway_.close();
    echo_.setInner(nullptr);
}

std::string StreamLinks::where() const {
    if (echo_.inner() == &gateway_) return "the gateway " + HostPortText(gateway_.host(), gateway_.port());
    return "the serial device " + converter_.deviceName();
}

void StreamLinks::checkAlive() {
    if (echo_.inner() == &gateway_) gateway_.checkAlive();
    if (echo_.inner() == &converter_) converter_.checkAlive();
}

}  // namespace ms
