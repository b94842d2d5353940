/*
 * Marks the control open before opening its children and raising Opening, so nested open() calls
 * return at once.
 */
#include "ui/library/ContainerControl.h"

ContainerControl::ContainerControl(QWidget* parent) : QWidget(parent) {}

void ContainerControl::open()
{
    if (mOpen)
        return;
    mOpen = true;
    openChildren();
    emit Opening();
}

void ContainerControl::showEvent(QShowEvent* event)
{
    open();
    QWidget::showEvent(event);
}
