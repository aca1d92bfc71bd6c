// ICMP echo through each way the class knows, each in a network namespace of its own
// made by a forked child: requests go to loopback addresses of that namespace only.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>

#include "OwnNetNamespace.h"
#include "net/IcmpEcho.h"

namespace {

using ms::EchoMethod;
using ms::EchoOutcome;

// Runs `body` in a forked child inside its own namespace; the child's answer comes
// back through a pipe. An empty return means the namespace could not be made.
std::string InNamespace(const std::function<std::string()>& body) {
    // The child's first word tells the two ends apart: "ok " goes before what the body returned,
    // "skip " before the reason the namespace was refused. The body runs in the child's copy of
    // memory, so a variable it changes stays unchanged in the parent; whatever a test wants to
    // check has to be in the returned string.
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFd[0]);
        const std::string refused = mstest::EnterOwnNetNamespace();
        const std::string answer = refused.empty() ? "ok " + body() : "skip " + refused;
        (void)!::write(pipeFd[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    // The parent has closed its own write end by now, otherwise read would never see the end of
    // the data. Reading comes before waitpid so that a child with more to say than the pipe holds
    // cannot block for ever.
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFd[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(pipeFd[0]);
    ::waitpid(pid, nullptr, 0);
    return answer;
}

// Flattens a result to text so it can cross the pipe. The error text is added for the two outcomes
// that carry a reason, so a failed comparison in the parent shows it.
std::string Describe(const ms::EchoResult& r) {
    switch (r.outcome) {
        case EchoOutcome::Reply:
            return "reply";
        case EchoOutcome::ReplyNoData:
            return "reply without data";
        case EchoOutcome::NoReply:
            return "no reply";
        case EchoOutcome::Error:
            return "error: " + r.error;
        case EchoOutcome::Unavailable:
            return "unavailable: " + r.error;
    }
    return "";
}

// One echo to `address` by `method`, after `prepare` set the namespace up.
std::string Echo(EchoMethod method, const std::string& address, bool silent) {
    return InNamespace([=] {
        // A failed preparation is returned as the body's answer, arrives as "ok cannot allow ping
        // sockets", and so fails the comparison instead of skipping the test.
        if (method == EchoMethod::PingSocket && !mstest::AllowPingSockets())
            return std::string("cannot allow ping sockets");
        if (silent && !mstest::DropEchoRequests()) return std::string("cannot drop echo requests");
        ms::IcmpEcho echo(method);
        // The same object sends twice, which shows it stays usable after a reply or a timeout.
        // Equal outcomes collapse to one; differing ones read "reply then no reply" and match no
        // expectation.
        std::string first = Describe(echo.echo(address, 400));
        const std::string second = Describe(echo.echo(address, 400));
        if (second != first) first += " then " + second;
        return first;
    });
}

void SkipOrExpect(const std::string& answer, const std::string& expected) {
    // GTEST_SKIP returns from this helper alone, so the calls after it in a test still run.
    if (answer.rfind("skip ", 0) == 0) GTEST_SKIP() << answer.substr(5);
    EXPECT_EQ(answer, "ok " + expected);
}

TEST(IcmpEcho, PingSocketAnswerAndSilence) {
    SkipOrExpect(Echo(EchoMethod::PingSocket, "127.0.0.1", false), "reply");
    SkipOrExpect(Echo(EchoMethod::PingSocket, "127.0.0.7", false), "reply");
    SkipOrExpect(Echo(EchoMethod::PingSocket, "127.0.0.1", true), "no reply");
}

TEST(IcmpEcho, RawSocketAnswerAndSilence) {
    SkipOrExpect(Echo(EchoMethod::RawSocket, "127.0.0.1", false), "reply");
    SkipOrExpect(Echo(EchoMethod::RawSocket, "127.0.0.1", true), "no reply");
}

TEST(IcmpEcho, AutomaticFallsBackToTheRawSocket) {
    // The namespace's ping group range is left empty: no ping socket.
    const std::string answer = InNamespace([] {
        ms::IcmpEcho echo;
        const std::string r = Describe(echo.echo("127.0.0.1", 400));
        // The method is asked for after the echo, inside the child, because the object that made
        // the choice exists only there.
        return r + " by " + ms::EchoMethodName(echo.method());
    });
    SkipOrExpect(answer, "reply by raw socket");
}

TEST(IcmpEcho, IdleRunsWhileAReplyIsAwaited) {
    const std::string answer = InNamespace([] {
        if (!mstest::DropEchoRequests()) return std::string("cannot drop echo requests");
        ms::IcmpEcho echo(EchoMethod::RawSocket);
        int idle = 0;
        echo.setIdle([&] { ++idle; });
        const std::string r = Describe(echo.echo("127.0.0.1", 400));
        return r + (idle > 0 ? ", idle ran" : ", idle never ran");
    });
    SkipOrExpect(answer, "no reply, idle ran");
}

TEST(IcmpEcho, ProgramWayReportsAMissingProgram) {
    ms::IcmpEcho echo(EchoMethod::Program, "/nonexistent/ping");
    const ms::EchoResult r = echo.echo("127.0.0.1", 400);
    EXPECT_EQ(r.outcome, EchoOutcome::Unavailable);
    EXPECT_NE(r.error.find("/nonexistent/ping"), std::string::npos) << r.error;
}

TEST(IcmpEcho, OnlyDottedDecimalAddresses) {
    ms::IcmpEcho echo(EchoMethod::Program, "/nonexistent/ping");
    for (const char* text :
         {"", "localhost", "192.168.0", "1.2.3.256", "192.168.0.010", "0x7f.0.0.1"}) {
        SCOPED_TRACE(text);
        const ms::EchoResult r = echo.echo(text, 400);
        EXPECT_EQ(r.outcome, EchoOutcome::Error);
        EXPECT_NE(r.error.find("no IPv4 address"), std::string::npos) << r.error;
    }
}

}  // namespace
