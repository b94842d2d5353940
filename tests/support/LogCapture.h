#pragma once
// Captures what the program logs through LogWindow::Log while it lives:
// entries go here instead of the log window, the log file and the system
// log. Entries logged on other threads are collected too (in call order)
// once the test asks for them. Needs vorel_core.
#include "core/LogWindow.h"

#include <QString>
#include <optional>
#include <vector>

namespace vtest {

class LogCapture {
public:
    LogCapture()
    {
        LogWindow::SetCapture([this](const QVLog& entry) { mEntries.push_back(entry); });
    }
    ~LogCapture()
    {
        LogWindow::Flush();
        LogWindow::SetCapture(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<QVLog>& entries()
    {
        LogWindow::Flush();
        return mEntries;
    }
    // Entries whose message contains `text`, optionally of one level.
    int count(const QString& text, std::optional<QVLog::LogLevel> level = std::nullopt)
    {
        int n = 0;
        for (const QVLog& e : entries())
            if (e.TextValue.contains(text) && (!level || e.Level == *level))
                ++n;
        return n;
    }
    bool contains(const QString& text, std::optional<QVLog::LogLevel> level = std::nullopt)
    {
        return count(text, level) > 0;
    }
    void clear()
    {
        LogWindow::Flush();
        mEntries.clear();
    }

private:
    std::vector<QVLog> mEntries;
};

} // namespace vtest
