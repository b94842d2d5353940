#pragma once
// Masks what the device log must never show: the answers of the
// authentication exchange and the firmware loader's guard number. The log is
// sent along with feedback, so these lines keep their shape (length,
// punctuation) with every digit replaced by "*".
#include <QString>

namespace VorelLogMask {

// Every decimal digit of text replaced by "*".
QString Digits(const QString& text);

// A command line as the log shows it: the arguments of the authentication
// answer (":w81=") and of the loader command (":w60=") masked.
QString Command(const QString& command);

// A reply line as the log shows it: for the authentication read (":r80") the
// device's answer (the value up to its first ",") masked.
QString Reply(const QString& command, const QString& reply);

} // namespace VorelLogMask
