#pragma once
// What the last-resort handler reports of an exception: its class name, error
// number, message and the call stack of its throw point.
#include <QString>
#include <QStringList>

struct ExceptionReport {
    QString ClassName; // "" when the type is not known
    QString Message;
    qint64 ErrorNumber = 0;
    QStringList Stack; // innermost frame first

    // Describes the exception being handled; call inside a catch block.
    static ExceptionReport FromCurrentException();
};

// The localized exception title filled in: the first "%d" takes the class
// name, then "%n" the error number, then the first remaining "%d" the place.
QString FillExceptionTitle(const QString& text, const ExceptionReport& report, const QString& where);
