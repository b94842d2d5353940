/*
 * Looks up a preference's row by a linear, case-sensitive search of kTable.
 */
#include "core/PreferenceKeys.h"

namespace Pref {

const Row* Find(const QString& name)
{
    for (const Row& row : kTable)
        if (name == QLatin1String(row.Name))
            return &row;
    return nullptr;
}

} // namespace Pref
