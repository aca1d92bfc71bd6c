// Entry of the Ethernet update tests: the process first moves into a user and network
// namespace of its own (only loopback, ping sockets allowed there), then runs the
// tests offscreen. Where the kernel refuses, the tests that need the network skip.
#include <gtest/gtest.h>

#include <QApplication>

#include "NetNamespaceState.h"
#include "OwnNetNamespace.h"

namespace mstest {
std::string netNamespaceRefused = "not tried";
}

int main(int argc, char** argv) {
    mstest::netNamespaceRefused = mstest::EnterOwnNetNamespace();
    if (mstest::netNamespaceRefused.empty() && !mstest::AllowPingSockets())
        mstest::netNamespaceRefused = "cannot set ping_group_range in the namespace";
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
