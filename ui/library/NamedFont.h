#pragma once
// Fonts by the names the views use: "Open Sans", "Open Sans Bold",
// "Noto Sans SC", "Noto Sans SC Bold" or any installed family, with " Bold"
// meaning that family at bold weight. Sizes are logical pixels. Text that the
// family cannot show falls back to the CJK family.
#include <QFont>
#include <QString>

QFont NamedFont(const QString& name, qreal pixelSize);
