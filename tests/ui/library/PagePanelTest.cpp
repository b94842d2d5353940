#include "ui/library/VirtualPagePanel.h"

#include "ui/library/ContainerControl.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>

namespace {

// A window with controls on page 0 (a, b, shared), page 1 (c, container,
// shared) and page 2 (d); e stands on no page.
class PagePanelTest : public ::testing::Test {
protected:
    PagePanelTest()
    {
        for (QWidget* w : {a, b, c, d, e, shared})
            w->setVisible(true);
        container->setVisible(true);
        window.show();
    }

    void registerPages()
    {
        panel.AddControls(0, {a, shared});
        panel.AddControls(0, {b}); // adds to page 0
        panel.AddContainer(1, {container});
        panel.AddControls(1, {c, shared, c}); // c twice
        panel.AddControls(2, {d, nullptr});
    }

    // The visible controls as a string of their names.
    std::string shown() const
    {
        std::string s;
        const std::pair<const char*, QWidget*> all[] = {{"a", a}, {"b", b}, {"c", c}, {"d", d},
                                                        {"e", e}, {"k", container}, {"s", shared}};
        for (const auto& [name, w] : all) {
            if (w && !w->isHidden())
                s += name;
        }
        return s;
    }

    ManualClock clock;
    VirtualPagePanel panel{clock};
    QWidget window;
    QWidget* a = new QWidget(&window);
    QWidget* b = new QWidget(&window);
    QWidget* c = new QWidget(&window);
    QWidget* d = new QWidget(&window);
    QWidget* e = new QWidget(&window);
    QWidget* shared = new QWidget(&window);
    ContainerControl* container = new ContainerControl(&window);
};

TEST_F(PagePanelTest, OpeningComesOnTheNextTurnAndNothingChangesBeforeTheFirstWrite)
{
    QSignalSpy opening(&panel, &VirtualPagePanel::Opening);
    QCoreApplication::processEvents();
    EXPECT_EQ(opening.count(), 0);
    clock.advance(Clock::duration::zero());
    QCoreApplication::processEvents();
    EXPECT_EQ(opening.count(), 1);

    EXPECT_EQ(panel.PanelIndex(), 0);
    EXPECT_TRUE(panel.ControlDict().empty());
    registerPages();
    EXPECT_EQ(panel.ControlDict().size(), 3u);
    EXPECT_EQ(panel.ControlDict().at(0).size(), 3u);
    EXPECT_EQ(panel.ControlDict().at(1).size(), 4u); // every registration is an entry
    EXPECT_EQ(shown(), "abcdeks");
}

TEST_F(PagePanelTest, WritingPanelIndexSwitchesPages)
{
    registerPages();
    panel.SetPanelIndex(0);
    d->setVisible(false);

    struct Step {
        qint64 index;
        const char* shown;
    };
    // Page 2's d was hidden by hand and is only touched when page 2 is
    // involved; e belongs to no page and is never touched.
    const Step steps[] = {
        {1, "ceks"},  // page 0 hidden, page 1 shown; the shared control stays
        {0, "abes"},  // and back
        {0, "abes"},  // the current page again: hidden, then shown
        {-1, "e"},    // the current page hidden, nothing shown
        {0, "abes"},  // from -1 nothing is hidden
        {5, "e"},     // an unregistered page: the current one hidden, nothing shown
        {2, "de"},
    };
    for (const Step& step : steps) {
        panel.SetPanelIndex(step.index);
        EXPECT_EQ(panel.PanelIndex(), step.index);
        EXPECT_EQ(shown(), step.shown) << "after writing " << step.index;
    }
}

TEST_F(PagePanelTest, DestroyedMembersAreSkipped)
{
    registerPages();
    panel.SetPanelIndex(0);
    delete container;
    container = nullptr;
    panel.SetPanelIndex(1);
    EXPECT_EQ(shown(), "cdes");
    panel.SetPanelIndex(0);
    EXPECT_EQ(shown(), "abdes");
    // The entry of the destroyed container stays in its page.
    EXPECT_EQ(panel.ControlDict().at(1).size(), 4u);
}

TEST_F(PagePanelTest, VisibilityIsAllThatChanges)
{
    registerPages();
    a->setEnabled(false);
    const QRect where(3, 4, 50, 60);
    b->setGeometry(where);
    panel.SetPanelIndex(1);
    panel.SetPanelIndex(0);
    EXPECT_FALSE(a->isEnabled());
    EXPECT_EQ(b->geometry(), where);
}

} // namespace
