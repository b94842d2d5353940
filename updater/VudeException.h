#pragma once
// The updater's own failure: a message and the place that raised it
// ("Vude.VersionToDouble"). It carries no error number of its own.
#include "platform/RuntimeException.h"

#include <QStringList>

namespace Vude {

class VudeException : public RuntimeException {
public:
    VudeException(const QString& message, const QString& source);
    QString className() const override { return QStringLiteral("Vude.VudeException"); }
    ExceptionRef clone() const override { return std::make_shared<VudeException>(*this); }
    [[noreturn]] void raise() const override { throw *this; }

    // The raising places, innermost first.
    const QStringList& Stack() const { return mStack; }
    // The message may be extended on the way out (the copy of a record
    // names the property that failed).
    void SetMessage(const QString& message);

    // Texts the exception carries, looked up like the updater's texts.
#define VUDE_EXCEPTION_TEXT(name, englishDefault) static QString name(const QString& locale);
#include "updater/VudeExceptionTexts.def"
#undef VUDE_EXCEPTION_TEXT

private:
    QStringList mStack;
};

} // namespace Vude
