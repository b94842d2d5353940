/*
 * Turns the exception being handled into an ExceptionReport and fills such a report into a
 * localized title. FromCurrentException() sorts the exception by rethrowing it, and ThrowTrace
 * supplies the stack noted when it was first thrown.
 */
#include "app/ExceptionReport.h"

#include "platform/RuntimeException.h"

#include "core/ExtensionModule.h"
#include "core/LocalizedStrings.h"
#include "app/ThrowTrace.h"

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace {
QString currentExceptionTypeName()
{
    // Null when no exception is being handled or when it comes from another language's run time;
    // the name then stays empty.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return {};
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString result = status == 0 && name ? QString::fromUtf8(name) : QString();
    // The demangler allocates the name with malloc, so it is released with free, which also
    // accepts the null of a failed call.
    std::free(name);
    return result.replace(QStringLiteral("::"), QStringLiteral("."));
}
} // namespace

ExceptionReport ExceptionReport::FromCurrentException()
{
    ExceptionReport report;
    try {
        // Only the RuntimeException branch sets an error number; for other types it stays 0.
        std::rethrow_exception(std::current_exception());
    } catch (const RuntimeException& error) {
        report.ClassName = error.className();
        report.Message = error.message();
        report.ErrorNumber = error.errorNumber();
        report.Stack = ThrowTrace::StackOf(error);
    } catch (const std::exception& error) {
        report.ClassName = ExtensionModule::Type(error);
        report.Message = QString::fromUtf8(error.what());
        report.Stack = ThrowTrace::StackOf(error);
    } catch (...) {
        report.ClassName = currentExceptionTypeName();
        report.Stack = ThrowTrace::CurrentExceptionStack();
    }
    return report;
}

QString FillExceptionTitle(const QString& text, const ExceptionReport& report, const QString& where)
{
    QString filled = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), report.ClassName);
    filled = LocalizedStrings::FillFirst(filled, QStringLiteral("%n"), QString::number(report.ErrorNumber));
    // The class name has used up the first "%d" by now, so "%d (%n) in %d" with A.B, 5 and Opening
    // becomes "A.B (5) in Opening".
    return LocalizedStrings::FillFirst(filled, QStringLiteral("%d"), where);
}
