// The window registry: activation order, removal on close and on deletion,
// and the walk from the last window to the first.
#include "platform/WindowRegistry.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A window that leaves the registry when it closes, as the program's windows do.
class Listed : public QWidget {
public:
    explicit Listed(const QString& name)
    {
        setObjectName(name);
        WindowRegistry::Add(this);
    }

protected:
    void closeEvent(QCloseEvent*) override { WindowRegistry::Remove(this); }
};

QStringList names()
{
    QStringList out;
    for (QObject* window : WindowRegistry::Windows())
        out << window->objectName();
    return out;
}

TEST(WindowRegistryTest, KeepsActivationOrderFrontMostFirst)
{
    auto a = std::make_unique<Listed>("a");
    auto b = std::make_unique<Listed>("b");
    auto c = std::make_unique<Listed>("c");
    EXPECT_EQ(names(), QStringList({"c", "b", "a"}));
    a->show();
    EXPECT_EQ(names(), QStringList({"a", "c", "b"}));
    b->show();
    a->activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(names().first(), "a");
    EXPECT_EQ(WindowRegistry::At(0), a.get());
    EXPECT_EQ(WindowRegistry::At(3), nullptr);

    // The walk from the last index to the first finds the back-most match.
    EXPECT_EQ(WindowRegistry::FindLast<QWidget>(), WindowRegistry::At(2));
    EXPECT_EQ(WindowRegistry::FindLast<QWidget>([](QWidget* w) { return w->objectName() == "a"; }), a.get());

    b->close();
    EXPECT_FALSE(WindowRegistry::Contains(b.get()));
    c.reset();
    EXPECT_EQ(names(), QStringList({"a"}));
    a->close();
    EXPECT_EQ(WindowRegistry::Count(), 0);
}

} // namespace
