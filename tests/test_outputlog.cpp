// A held log keeps a hull's lines, report messages and leaks in order until
// it is released; a log that is not held prints and hands on at once.
#include "outputlog.h"
#include "testutil.h"

TEST(OutputLog, HeldUntilReleasedInOrder)
{
    CompileFeedback fb;
    fb.collect = true;
    OutputLog log;
    log.held = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LogPrintf(log, stdout, "one %i\n", 1);
    LogPrintf(log, stdout, "two\n");
    LogPrintf(log, stderr, "err %s\n", "a");
    LocatedMessage m{"x.map", 3, 0, 1, "note"};
    LogNote(log, fb, m);
    LeakReport leak;
    leak.hull = 1;
    LogLeak(log, fb, leak);
    LogPrintf(log, stdout, "three\n");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fb.messages.empty());
    EXPECT_TRUE(fb.leaks.empty());

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ReleaseLog(log, fb);
    LogPrintf(log, stdout, "after\n");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one 1\ntwo\nthree\nafter\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "err a\n");
    ASSERT_EQ(fb.messages.size(), 1u);
    EXPECT_EQ(fb.messages[0].text, "note");
    ASSERT_EQ(fb.leaks.size(), 1u);
    EXPECT_EQ(fb.leaks[0].hull, 1);
}

TEST(OutputLog, NotHeldGoesOutAtOnce)
{
    CompileFeedback fb;   // not collecting: notes are dropped, leaks kept
    OutputLog log;
    std::string out = CaptureOutput([&] { LogPrintf(log, stdout, "now %s\n", "x"); });
    EXPECT_EQ(out, "now x\n");
    LogNote(log, fb, LocatedMessage{"x.map", 1, 0, -1, "n"});
    LogLeak(log, fb, LeakReport());
    EXPECT_TRUE(fb.messages.empty());
    EXPECT_EQ(fb.leaks.size(), 1u);
}
