#pragma once
// The feedback report's log rows, written as compact JSON text while the log
// file is read: one object per line of five fields, with the members "Date",
// "Event", "Device", "DeviceID" and "Level" in that order, each line end in
// a value (CR, LF, CR LF) turned into "|". A large log has hundreds of
// thousands of rows; written straight as text they cost a fraction of what
// a tree of JSON values costs, and the text is the same.
#include "service/OrderedJson.h"

#include <QByteArray>
#include <QList>

class LogRowsJson {
public:
    // Adds the row of a line's five fields, bytes as read from the file.
    void add(const QList<QByteArray>& fields);
    qsizetype count() const { return mCount; }
    // The rows so far as a JSON array (an array without rows when there are
    // none); the writer starts again empty.
    OrderedJson take();

private:
    void addValue(const QByteArray& field);
    // Appends bytes to the text. mText is kept at its full capacity, of
    // which the first mUsed bytes are written.
    void put(QByteArrayView bytes);
    void putEscaped(QByteArrayView utf8);

    QByteArray mText;
    qsizetype mUsed = 0;
    qsizetype mCount = 0;
    QByteArray mJoined; // a value with its line ends replaced
};
