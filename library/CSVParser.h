#pragma once
// Reads a delimited text file byte by byte and delivers it line by line:
// each line as a list of fields (bytes as read, no text encoding), errors
// with their line and field number, and the end of the file. parse() runs to
// the end of the file on the calling thread before it returns.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class CSVParser : public QObject {
    Q_OBJECT
public:
    explicit CSVParser(QObject* parent = nullptr);

    // The fields of the line being read. newLine and headers receive this very
    // list; it is emptied as soon as they return, so handlers copy what they keep.
    QList<QByteArray> currentRow;
    QByteArray fieldseparator = ",";  // its first byte separates fields
    QByteArray fieldenclosure = "\""; // its first byte opens and closes a quoted field
    bool treatFirstLineAsHeaders = false;
    QByteArray FieldsEscapedBy; // removed from every field (a doubled one stays once)

    // Throws IOException when the file cannot be opened; an exception from
    // a handler leaves parse at once and ParseFinished is not raised.
    void parse(const QString& path);
    void newField(const QByteArray& text);
    void handleLine(int line, QList<QByteArray>& fields);

signals:
    void csvError(int line, int field, const QString& message);
    void newLine(int line, QList<QByteArray>& fields);
    void headers(int line, QList<QByteArray>& fields);
    void ParseFinished();
};
