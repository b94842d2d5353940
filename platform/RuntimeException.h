#pragma once
// The program's failure type: a message and a number (negative numbers are
// the program's own failures). Subclasses tell the kind of failure apart, so
// a handler can react to the type it receives.
#include <QString>

#include <exception>
#include <memory>

class RuntimeException : public std::exception {
public:
    RuntimeException() = default;
    explicit RuntimeException(QString message, qint64 errorNumber = 0)
        : Message(std::move(message)), ErrorNumber(errorNumber), m_what(Message.toUtf8())
    {
    }
    ~RuntimeException() override = default;

    const char* what() const noexcept override { return m_what.constData(); }
    // The class name, for logs and for callers that report the kind.
    virtual QString typeName() const { return QStringLiteral("RuntimeException"); }
    virtual std::shared_ptr<RuntimeException> clone() const { return std::make_shared<RuntimeException>(*this); }

    QString Message;
    qint64 ErrorNumber = 0;

private:
    QByteArray m_what;
};

#define VOREL_RUNTIME_EXCEPTION_KIND(Name)                                                                 \
    class Name : public RuntimeException {                                                                 \
    public:                                                                                                \
        using RuntimeException::RuntimeException;                                                          \
        QString typeName() const override { return QStringLiteral(#Name); }                                \
        std::shared_ptr<RuntimeException> clone() const override { return std::make_shared<Name>(*this); } \
    };

// A failed transfer or file operation.
VOREL_RUNTIME_EXCEPTION_KIND(IOException)
// Text that is not the JSON that was expected.
VOREL_RUNTIME_EXCEPTION_KIND(JSONException)
// An argument or a piece of data that fails a check.
VOREL_RUNTIME_EXCEPTION_KIND(InvalidArgumentException)
