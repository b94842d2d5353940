#pragma once
// The least stand-ins for windows of the main window that are not built yet:
// each carries only the members the main window uses, draws nothing of its
// own and is replaced by the real class when that arrives.
#include <QWidget>

namespace standin {

// The feedback window: an empty window until the real one arrives.
class VorelFeedbackWin : public QWidget {
    Q_OBJECT
public:
    VorelFeedbackWin();
};

} // namespace standin
