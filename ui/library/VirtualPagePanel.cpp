/*
 * Keeps a table of page numbers and their controls, and switches pages by changing the visibility
 * of the registered members. Registering a control does not show or hide it; that happens when
 * SetPanelIndex next touches its page.
 */
#include "ui/library/VirtualPagePanel.h"

VirtualPagePanel::VirtualPagePanel(Clock& clock, QObject* parent) : QObject(parent)
{
    clock.callLater(Clock::duration::zero(), this, [this] { RaiseOpen(); });
}

void VirtualPagePanel::AddContainer(qint64 page, std::initializer_list<QWidget*> containers)
{
    AddControls(page, containers);
}

void VirtualPagePanel::AddControls(qint64 page, std::initializer_list<QWidget*> controls)
{
    // Called for its side effect: it creates the table that the next line dereferences.
    ControlDict();
    MemberSet& members = (*mControlDict)[page];
    for (QWidget* control : controls)
        members.emplace_back(control);
}

const VirtualPagePanel::PageTable& VirtualPagePanel::ControlDict()
{
    if (!mControlDict)
        mControlDict = std::make_unique<PageTable>();
    return *mControlDict;
}

void VirtualPagePanel::SetPanelIndex(qint64 index)
{
    // Hiding comes before showing, so a control registered on both pages ends up visible.
    if (mPanelIndex >= 0)
        EnableChildren(mPanelIndex, false);
    if (index >= 0)
        EnableChildren(index, true);
    mPanelIndex = index;
}

void VirtualPagePanel::EnableChildren(qint64 page, bool visible)
{
    if (!mControlDict)
        return;
    const auto found = mControlDict->find(page);
    if (found == mControlDict->end())
        return;
    for (const QPointer<QWidget>& member : found->second) {
        if (member)
            member->setVisible(visible);
    }
}

void VirtualPagePanel::RaiseOpen()
{
    emit Opening();
}
