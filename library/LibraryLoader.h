#pragma once
// Reads the program library out of the open library database into a library
// tree (categories, their programs as the current library version lists
// them, and the quick pack).
#include "LibraryTree.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class SQLConnection;

// A failure of the library layer itself (negative numbers).
class LibraryException : public std::runtime_error {
public:
    LibraryException(int errorNumber, const QString& message)
        : std::runtime_error(message.toStdString()), m_errorNumber(errorNumber)
    {
    }
    int ErrorNumber() const { return m_errorNumber; }

private:
    int m_errorNumber;
};

class LibraryLoader {
public:
    enum Errors { kNotANumber = -1, kNoSuchCategory = -2 };

    struct Hooks {
        // The preference "SortLibrary" (read before each of the two sorted statements).
        std::function<bool()> SortLibrary;
        // Receives the version text (number and description) when a live version exists.
        std::function<void(const QString& version, const QString& description)> VersionFound;
    };

    // Runs the version, categories and programs statements and builds the
    // tree. Throws on the first error (SQLException, LibraryException, or
    // an exception of the frequency cipher); nothing is built then.
    static std::shared_ptr<LibraryTree> Load(SQLConnection& db, const Hooks& hooks);
};
