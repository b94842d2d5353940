#pragma once
// A failure reported by the web service: its "code" when that is not 200, or
// -1 when an answer lacks the data it needs.
#include "RuntimeException.h"

class QuentaAPIException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
    QString typeName() const override { return QStringLiteral("QuentaAPIException"); }
    std::shared_ptr<RuntimeException> clone() const override { return std::make_shared<QuentaAPIException>(*this); }
};
