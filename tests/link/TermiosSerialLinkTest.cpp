// The level converter's port on a real pseudo-terminal: the line is set on the port, bytes
// pass as they are, and a far end that goes away is noticed once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "PseudoTerminal.h"
#include "link/TermiosSerialLink.h"

namespace {

using ms::Bytes;
using FarEnd = mstest::PseudoTerminal;
using mstest::SpeedSeenBy;

TEST(TermiosSerialLink, SetsTheLineAndCarriesBytes) {
    FarEnd far;
    ms::TermiosSerialLink link;
    ASSERT_EQ(link.open(far.name(), 2400), "");
    EXPECT_EQ(link.deviceKind(), ms::SerialDeviceKind::PseudoTerminal);
    EXPECT_EQ(SpeedSeenBy(far.name()), B2400);
    // A pseudo-terminal keeps no parity: that is no failure there.
    EXPECT_EQ(link.setLine(9600, 2), ms::LineChange::Done);
    EXPECT_EQ(SpeedSeenBy(far.name()), B9600);
    EXPECT_EQ(link.setLine(300, 0), ms::LineChange::Done);
    EXPECT_EQ(SpeedSeenBy(far.name()), B300);
    EXPECT_EQ(link.setLine(1234, 0), ms::LineChange::Failed);

    const Bytes request{0x10, 0x5B, 0xFE, 0x59, 0x16};
    ASSERT_EQ(link.write(request.data(), 5), ms::WriteResult::Ok);
    std::uint8_t got[5] = {};
    ASSERT_EQ(::read(far.fd(), got, 5), 5);
    EXPECT_EQ(Bytes(got, got + 5), request);
    const std::uint8_t answer[] = {0xE5, 0x0A, 0x0D};  // no line discipline in between
    ASSERT_EQ(::write(far.fd(), answer, 3), 3);
    EXPECT_TRUE(link.waitForInput(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(link.bytesWaiting(), 3);
    std::uint8_t read[3] = {};
    EXPECT_EQ(link.read(read, 3), 3);
    EXPECT_EQ(Bytes(read, read + 3), Bytes(answer, answer + 3));
    EXPECT_EQ(link.bytesWaiting(), 0) << "no byte is not a hang-up";
    EXPECT_TRUE(link.isOpen());
}

TEST(TermiosSerialLink, FarEndGoneIsReportedOnceAndBadDevicesAreRefused) {
    FarEnd far;
    ms::TermiosSerialLink link;
    std::vector<std::string> lost;
    link.setLostHandler([&](const std::string& why) { lost.push_back(why); });
    ASSERT_EQ(link.open(far.name()), "");
    EXPECT_TRUE(link.checkAlive());
    far.close();
    EXPECT_FALSE(link.checkAlive());
    EXPECT_EQ(link.bytesWaiting(), -1);
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(lost, std::vector<std::string>{"the device hung up"});

    EXPECT_NE(link.open("/nonexistent/ttyUSB9"), "");
    EXPECT_EQ(link.open("/dev/null"), "not a serial device");
    EXPECT_EQ(link.open(""), "no device chosen");
    EXPECT_FALSE(link.isOpen());
}

}  // namespace
