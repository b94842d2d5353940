#include "RuntimeException.h"

RuntimeException::RuntimeException(QString message, qint64 number)
    : m_message(std::move(message)), m_number(number), m_what(m_message.toUtf8())
{
}

RuntimeException::~RuntimeException() = default;

const char* RuntimeException::what() const noexcept
{
    return m_what.constData();
}

ExceptionRef RuntimeException::current()
{
    try {
        throw;
    } catch (const RuntimeException& e) {
        return e.clone();
    } catch (const std::exception& e) {
        return std::make_shared<RuntimeException>(QString::fromUtf8(e.what()), -1);
    } catch (...) {
        return std::make_shared<RuntimeException>(QStringLiteral("Unknown failure"), -1);
    }
}
