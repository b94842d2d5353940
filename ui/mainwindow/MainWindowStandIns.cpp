/*
 * Builds a parentless window that must be heap-allocated, since closing deletes it.
 */
#include "MainWindowStandIns.h"

namespace standin {

VorelFeedbackWin::VorelFeedbackWin() : QWidget(nullptr, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    resize(784, 400);
}

} // namespace standin
