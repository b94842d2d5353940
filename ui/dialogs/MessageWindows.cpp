/*
 * Walks the window registry from last to first and closes message and progress windows according
 * to their runtime type.
 */
#include "ui/dialogs/MessageWindows.h"

#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "platform/WindowRegistry.h"

namespace MessageWindows {

void CloseOnDisconnection()
{
    // This local copy keeps the indexes valid, since a closing window such as VorelProgress
    // removes itself from the registry.
    const QList<QObject*> windows = WindowRegistry::Windows();
    for (qsizetype i = windows.size() - 1; i >= 0; --i) {
        QObject* window = windows.at(i);
        if (auto* message = qobject_cast<MessageWindowBase*>(window)) {
            const auto* notice = qobject_cast<VorelMessage*>(message);
            if (!message->DontAutoClose && !(notice && notice->UserCloses))
                message->close();
        } else if (auto* progress = qobject_cast<VorelProgress*>(window)) {
            progress->close();
        }
    }
}

} // namespace MessageWindows
