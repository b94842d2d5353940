/*
 * Keeps an exception's text both as QString and as UTF-8 for what(), and turns whatever is being
 * handled into a shareable copy.
 */
#include "platform/RuntimeException.h"

RuntimeException::RuntimeException(QString message, qint64 number)
    : mMessage(std::move(message)), mNumber(number), mWhat(mMessage.toUtf8())
{
}

RuntimeException::~RuntimeException() = default;

const char* RuntimeException::what() const noexcept
{
    return mWhat.constData();
}

ExceptionRef RuntimeException::current()
{
    // Rethrowing with no exception being handled would end the program through std::terminate.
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
