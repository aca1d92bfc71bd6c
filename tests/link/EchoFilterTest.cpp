// The echo of a level converter is dropped only when the bytes after a request begin
// with exactly that request.
#include <gtest/gtest.h>

#include "FakeLinks.h"
#include "link/EchoFilter.h"

namespace {

using ms::Bytes;

struct Arrival {
    Bytes bytes;
};

Bytes ReadAll(ms::ByteStream& port) {
    Bytes out(static_cast<std::size_t>(std::max(port.bytesWaiting(), 0)));
    out.resize(static_cast<std::size_t>(port.read(out.data(), static_cast<int>(out.size()))));
    return out;
}

TEST(EchoFilter, DropsOnlyAnExactEchoOfTheRequest) {
    const Bytes request{0x10, 0x5B, 0x01, 0x5C, 0x16};
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;  // what arrives, looked at after each piece
        Bytes passed;
        bool echo;
    };
    const Case cases[] = {
        {"echo then answer", {{0x10, 0x5B, 0x01, 0x5C, 0x16, 0xE5}}, {0xE5}, true},
        {"echo in pieces", {{0x10, 0x5B}, {0x01}, {0x5C, 0x16}, {0xE5}}, {0xE5}, true},
        {"no echo", {{0xE5}}, {0xE5}, false},
        {"answer that starts like the request",
         {{0x10, 0x5B}, {0x02, 0x5D, 0x16}},
         {0x10, 0x5B, 0x02, 0x5D, 0x16},
         false},
        {"echo cut short, then other bytes", {{0x10, 0x5B, 0x01, 0xE5}}, {0x10, 0x5B, 0x01, 0xE5}, false},
    };
    for (const auto& c : cases) {
        mstest::ManualClock clock;
        mstest::ScriptedSerialPort inner(clock);
        ms::EchoFilter filter(&inner);
        int notices = 0;
        filter.setEchoNotice([&] { ++notices; });
        ASSERT_EQ(filter.write(request.data(), static_cast<int>(request.size())), ms::WriteResult::Ok);
        EXPECT_EQ(inner.written.back(), request) << c.name;
        Bytes passed;
        for (const Bytes& piece : c.pieces) {
            inner.input.insert(inner.input.end(), piece.begin(), piece.end());
            const Bytes got = ReadAll(filter);
            passed.insert(passed.end(), got.begin(), got.end());
        }
        EXPECT_EQ(passed, c.passed) << c.name;
        EXPECT_EQ(notices, c.echo ? 1 : 0) << c.name;
    }
}

TEST(EchoFilter, HeldBytesDoNotCountAsWaitingAndTheNoticeComesOncePerConnection) {
    mstest::ManualClock clock;
    mstest::ScriptedSerialPort inner(clock);
    ms::EchoFilter filter(&inner);
    int notices = 0;
    filter.setEchoNotice([&] { ++notices; });
    const Bytes request{0x10, 0x40, 0xFE, 0x3E, 0x16};
    for (int round = 0; round < 3; ++round) {
        filter.write(request.data(), 5);
        inner.input = {0x10, 0x40, 0xFE};
        // Part of an echo is no answer yet: the first-byte wait must go on.
        EXPECT_EQ(filter.bytesWaiting(), 0);
        inner.input.insert(inner.input.end(), {0x3E, 0x16});
        EXPECT_EQ(filter.bytesWaiting(), 0);
        inner.input.push_back(0xE5);
        EXPECT_EQ(filter.bytesWaiting(), 1);
        filter.discardInput();
    }
    EXPECT_EQ(notices, 1);
    filter.reset();
    filter.write(request.data(), 5);
    inner.input = request;
    filter.bytesWaiting();
    EXPECT_EQ(notices, 2);
    inner.open = false;
    EXPECT_EQ(filter.bytesWaiting(), -1);
}

}  // namespace
