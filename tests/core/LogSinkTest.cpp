// The platform layer writes its log lines to the sink below it; where the
// log is linked in, they are the log's entries at their levels.
#include "base/LogSink.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

TEST(LogSink, ThePlatformLayersLinesJoinTheLogAtTheirLevels)
{
    vtest::LogCapture log;
    LogSink::Write(QStringLiteral("proxy settings unreadable"), QStringLiteral("Network"), QStringLiteral("SystemProxy"),
                   LogSink::Level::Warning);
    LogSink::Write(QStringLiteral("module refused"), QStringLiteral("Viewer"), QStringLiteral("Module.Load"),
                   LogSink::Level::Failure);
    EXPECT_EQ(log.count(QStringLiteral("proxy settings unreadable"), QVLog::Warning), 1);
    EXPECT_EQ(log.count(QStringLiteral("module refused"), QVLog::Failure), 1);
    EXPECT_EQ(log.count(QStringLiteral("module refused"), QVLog::Warning), 0);
}
