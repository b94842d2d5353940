#pragma once
// Shared pieces of the message and progress window tests: a parent window at
// a known place, and a guard that leaves no window, answerer or forced
// appearance behind.
#include "platform/Appearance.h"
#include "ui/dialogs/VorelMessage.h"
#include "platform/WindowRegistry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace dtest {

// Closes and deletes whatever a test left open.
inline void closeAllWindows()
{
    VorelMessage::SetTestAnswerer({});
    for (QObject* window : WindowRegistry::Windows()) {
        if (auto* widget = qobject_cast<QWidget*>(window))
            widget->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    Appearance::setOverride(std::nullopt);
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent.resize(1000, 600);
        parent.move(100, 50);
        parent.show();
    }
    void TearDown() override { closeAllWindows(); }

    QWidget parent;
};

} // namespace dtest
