#pragma once
// The program's preference keys, each with the type of its value, its
// default and what reading it when missing does; the table is
// Preferences.def. Callers name a key by its constant (Pref::SortLibrary) and
// read it typed through DazurevoSettings::Get, which supplies the default:
// no caller passes one of its own.
#include <QString>

#include <array>

namespace Pref {

enum class Type { Text, Boolean, Number };
enum class Reading { WhenPresent, StoresDefault };

// One row of the table. ValueType is the C++ type Get returns.
template <typename ValueType>
struct Key {
    const char* Name;
    const char* Default;
    Reading Read;
    QString name() const { return QString::fromLatin1(Name); }
    operator QString() const { return name(); }
};

using TextKey = Key<QString>;
using BooleanKey = Key<bool>;
using NumberKey = Key<double>;

namespace detail {
template <Type> struct KeyOf;
template <> struct KeyOf<Type::Text> { using type = TextKey; };
template <> struct KeyOf<Type::Boolean> { using type = BooleanKey; };
template <> struct KeyOf<Type::Number> { using type = NumberKey; };
} // namespace detail

#define VOREL_PREFERENCE(id, key, kind, def, reading) \
    inline constexpr detail::KeyOf<Type::kind>::type id{key, def, Reading::reading};
#include "core/Preferences.def"
#undef VOREL_PREFERENCE

// The table as rows, for lookups by name.
struct Row {
    const char* Name;
    Type ValueType;
    const char* Default;
    Reading Read;
};

inline constexpr std::array kTable{
#define VOREL_PREFERENCE(id, key, kind, def, reading) Row{key, Type::kind, def, Reading::reading},
#include "core/Preferences.def"
#undef VOREL_PREFERENCE
};

// The row of a key; nullptr for a key the program does not have.
const Row* Find(const QString& name);

} // namespace Pref
