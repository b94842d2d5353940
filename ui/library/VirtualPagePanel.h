#pragma once
// Switches a window between pages of controls that already stand on it. A
// page is a numbered set of controls; writing PanelIndex hides the members of
// the page shown so far and shows those of the new one. The panel draws
// nothing and only changes visibility: members are held weakly, never moved,
// resized, made or closed, and a destroyed member is skipped.
//
// Opening is raised once, on the event loop's next turn after construction;
// its handler registers the pages.
#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

class VirtualPagePanel : public QObject {
    Q_OBJECT
public:
    // Every registration is an entry of its own, also for a member that is
    // registered again; entries whose control is gone stay and are skipped.
    using MemberSet = std::vector<QPointer<QWidget>>;
    using PageTable = std::map<qint64, MemberSet>;

    explicit VirtualPagePanel(Clock& clock = Clock::system(), QObject* parent = nullptr);

    // Registers container controls (wall, lists, panels, the web view) on a page.
    virtual void AddContainer(qint64 page, std::initializer_list<QWidget*> containers);
    // Registers plain controls on a page; the same as AddContainer.
    virtual void AddControls(qint64 page, std::initializer_list<QWidget*> controls);

    // The page table, made empty on the first read.
    const PageTable& ControlDict();

    qint64 PanelIndex() const { return mPanelIndex; }
    // Hides the stored page (when 0 or more), shows page `index` (when 0 or
    // more) and stores it, also when it is the page already shown.
    void SetPanelIndex(qint64 index);

signals:
    void Opening();

private:
    void EnableChildren(qint64 page, bool visible);
    void RaiseOpen();

    std::unique_ptr<PageTable> mControlDict;
    qint64 mPanelIndex = 0;
};
