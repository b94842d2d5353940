#pragma once
// Every user-visible text of the updater. Each function takes a language
// identifier ("de_DE", or "" for the system's language) and returns the
// translation stored under "VudeLocale.<name>", else the English default.
// Placeholders ("<<AppName>>", "<<ThisVersion>>", "<<NewVersion>>",
// "<<Version>>") are filled by the caller.
#include <QString>

namespace VudeLocale {

#define VUDE_TEXT(name, englishDefault) QString name(const QString& localeId);
#include "updater/VudeLocale.def"
#undef VUDE_TEXT

} // namespace VudeLocale
