#pragma once
// The run-time exceptions of the program's own layer: a message, an error
// number (negative for the program's own failures, the system's or the
// peer's number otherwise) and the class name that log lines show.
//
// Exceptions cross threads as ExceptionRef (a shared, immutable copy that
// keeps the dynamic type), so a handler on the main thread can still ask
// "is this an I/O error number 100?".
#include <QMetaType>
#include <QString>

#include <exception>
#include <memory>

class RuntimeException;
using ExceptionRef = std::shared_ptr<const RuntimeException>;

class RuntimeException : public std::exception {
public:
    explicit RuntimeException(QString message = {}, qint64 number = 0);
    ~RuntimeException() override;

    const QString& message() const { return mMessage; }
    qint64 errorNumber() const { return mNumber; }
    // "RuntimeException", "IOException", ... as log lines name the type.
    virtual QString className() const { return QStringLiteral("RuntimeException"); }
    const char* what() const noexcept override;

    // A copy of the same dynamic type, for handing on to another thread.
    virtual ExceptionRef clone() const { return std::make_shared<RuntimeException>(*this); }
    [[noreturn]] virtual void raise() const { throw *this; }

    // The exception being handled (inside a catch block) as an ExceptionRef;
    // anything that is not a RuntimeException becomes one carrying its text.
    static ExceptionRef current();

protected:
    // For exceptions whose text grows on the way out.
    void setMessage(const QString& message)
    {
        mMessage = message;
        mWhat = message.toUtf8();
    }

private:
    QString mMessage;
    qint64 mNumber;
    QByteArray mWhat;
};

#define VOREL_EXCEPTION_CLASS(Name, Base)                                                          \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        QString className() const override { return QStringLiteral(#Name); }                      \
        ExceptionRef clone() const override { return std::make_shared<Name>(*this); }             \
        [[noreturn]] void raise() const override { throw *this; }                                 \
    };

// A failed exchange with a device or file: open, read, write, time-out.
VOREL_EXCEPTION_CLASS(IOException, RuntimeException)
// A value that an operation cannot accept: unknown command, bad image.
VOREL_EXCEPTION_CLASS(InvalidArgumentException, RuntimeException)
// An object that should exist does not (no serial connection yet).
VOREL_EXCEPTION_CLASS(NilObjectException, RuntimeException)
// A value of the wrong kind where another was expected.
VOREL_EXCEPTION_CLASS(TypeMismatchException, RuntimeException)
// A name that a keyed collection does not hold.
VOREL_EXCEPTION_CLASS(KeyNotFoundException, RuntimeException)
// An index outside a list.
VOREL_EXCEPTION_CLASS(OutOfBoundsException, RuntimeException)
// Raised inside a worker that is being ended; never reported as a failure.
VOREL_EXCEPTION_CLASS(ThreadEndException, RuntimeException)

Q_DECLARE_METATYPE(ExceptionRef)

template <typename T>
bool isException(const ExceptionRef& e)
{
    return dynamic_cast<const T*>(e.get()) != nullptr;
}
