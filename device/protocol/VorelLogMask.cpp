/*
 * Replaces the digits in authentication and loader lines with "*" for the log. The command's
 * prefix, compared without regard to case, decides whether a line is masked or returned unchanged.
 */
#include "device/protocol/VorelLogMask.h"

namespace VorelLogMask {

namespace {

bool startsWith(const QString& text, const char* head)
{
    return text.startsWith(QLatin1String(head), Qt::CaseInsensitive);
}

} // namespace

QString Digits(const QString& text)
{
    QString masked = text;
    for (QChar& c : masked) {
        if (c.isDigit())
            c = QLatin1Char('*');
    }
    return masked;
}

QString Command(const QString& command)
{
    if (!startsWith(command, ":w81=") && !startsWith(command, ":w60="))
        return command;
    const qsizetype eq = command.indexOf(QLatin1Char('='));
    return command.left(eq + 1) + Digits(command.mid(eq + 1));
}

QString Reply(const QString& command, const QString& reply)
{
    if (!startsWith(command, ":r80"))
        return reply;
    // A reply without "=" gives -1 + 1 = 0, so masking then starts at its first character;
    // ":r80=12,34" becomes ":r80=**,34".
    const qsizetype start = reply.indexOf(QLatin1Char('=')) + 1;
    qsizetype end = reply.indexOf(QLatin1Char(','), start);
    if (end < 0)
        end = reply.size();
    return reply.left(start) + Digits(reply.mid(start, end - start)) + reply.mid(end);
}

} // namespace VorelLogMask
