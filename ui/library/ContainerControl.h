#pragma once
// A control that holds child controls and opens once: when it is embedded in
// another control or first shown, whichever comes first, it raises Opening
// (after its children have opened), so its owner can fill it.
#include <QWidget>

class ContainerControl : public QWidget {
    Q_OBJECT
public:
    explicit ContainerControl(QWidget* parent = nullptr);

    // Opens the control unless it is open already.
    void open();
    bool isOpen() const { return mOpen; }
    // The control opens, and raises Opening, once more at its next embedding
    // or showing (a control handed on to show other content).
    void AllowReopening() { mOpen = false; }
    // Lets go of pictures kept to speed up repaints (a control far from the
    // part of its view on the screen need not hold them).
    virtual void releasePictures() {}
    // Makes the pictures kept to speed up repaints now, for a paint device of
    // the given ratio, ahead of the paint that will show them.
    virtual void paintPicturesAhead(qreal /*ratio*/) {}

signals:
    void Opening();

protected:
    // Opens the children before Opening is raised.
    virtual void openChildren() {}
    void showEvent(QShowEvent* event) override;

private:
    bool mOpen = false;
};
