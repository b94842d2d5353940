#include "MainWindowStandIns.h"

#include "RoundButton.h"

#include <QTimer>
#include <QWidget>

namespace standin {

PackPanel::PackPanel(QWidget* parent) : QWidget(parent), mPackButton(new RoundButton(this))
{
    mPackButton->SetEnabled(false);
}

QList<VorelProgramPtr> VorelHeadlessProgramControl::SelectedPrograms() const
{
    QList<VorelProgramPtr> out;
    for (const VorelProgramPtr& program : mRows)
        if (program && program->Selected())
            out << program;
    return out;
}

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

VorelFeedbackWin::VorelFeedbackWin() : QWidget(nullptr, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    resize(784, 400);
}

} // namespace standin
