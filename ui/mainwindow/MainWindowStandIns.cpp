#include "MainWindowStandIns.h"

#include <QTimer>
#include <QWidget>

namespace standin {

VirtualPagePanel::VirtualPagePanel(QObject* parent) : QObject(parent)
{
    QTimer::singleShot(0, this, &VirtualPagePanel::Opening);
}

void VirtualPagePanel::AddControls(qint64 page, const QList<QWidget*>& controls)
{
    auto& members = mPages[page];
    for (QWidget* control : controls)
        members << QPointer<QWidget>(control);
}

QList<QWidget*> VirtualPagePanel::Members(qint64 page) const
{
    QList<QWidget*> out;
    for (const QPointer<QWidget>& member : mPages.value(page))
        if (member)
            out << member.data();
    return out;
}

void VirtualPagePanel::SetPanelIndex(qint64 index)
{
    if (mIndex >= 0)
        for (QWidget* member : Members(mIndex))
            member->hide();
    if (index >= 0)
        for (QWidget* member : Members(index))
            member->show();
    mIndex = index;
}

} // namespace standin
