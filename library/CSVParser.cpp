#include "library/CSVParser.h"

#include "platform/RuntimeException.h"

#include <QFile>
#include <QMetaMethod>

#include <cstring>

namespace {

// A read-only byte stream over a file with one byte of push-back.
class ByteStream {
public:
    explicit ByteStream(QFile& file) : mFile(file) {}
    bool atEnd()
    {
        return mPos >= mLen && !fill();
    }
    char read()
    {
        atEnd();
        return mBuf[mPos++];
    }
    void back() { --mPos; }
    // The bytes already buffered after the current position, up to the first
    // one the table marks (or the given byte); they are consumed. Empty at
    // such a byte or when the buffer is used up (the caller reads on byte by
    // byte then).
    QByteArrayView runUntil(char stop)
    {
        const char* const start = mBuf + mPos;
        const auto* found = static_cast<const char*>(std::memchr(start, stop, size_t(mLen - mPos)));
        const int length = found ? int(found - start) : mLen - mPos;
        mPos += length;
        return QByteArrayView(start, length);
    }
    QByteArrayView runUntil(const bool (&marked)[256])
    {
        const char* const start = mBuf + mPos;
        const char* const end = mBuf + mLen;
        const char* p = start;
        while (p < end && !marked[static_cast<unsigned char>(*p)])
            ++p;
        mPos += int(p - start);
        return QByteArrayView(start, p - start);
    }

private:
    bool fill()
    {
        // keep the last byte so a push-back after a refill still works
        if (mLen > 0) {
            mBuf[0] = mBuf[mLen - 1];
            mPos = 1;
            mLen = 1;
        }
        const qint64 n = mFile.read(mBuf + mLen, qint64(sizeof mBuf) - mLen);
        if (n < 0)
            throw IOException(QStringLiteral("Could not read ") + mFile.fileName(), 5);
        mLen += int(n);
        return n > 0;
    }

    QFile& mFile;
    char mBuf[64 * 1024];
    int mPos = 0;
    int mLen = 0;
};

enum class State { Start, Unquoted, Quoted, QuoteSeen, Bad };

} // namespace

CSVParser::CSVParser(QObject* parent) : QObject(parent) {}

void CSVParser::newField(const QByteArray& text)
{
    if (FieldsEscapedBy.isEmpty()) {
        currentRow.append(text);
        return;
    }
    static const QByteArray placeholder("\x00\x01\x00", 3);
    QByteArray field = text;
    field.replace(FieldsEscapedBy + FieldsEscapedBy, placeholder);
    field.replace(FieldsEscapedBy, QByteArray());
    field.replace(placeholder, FieldsEscapedBy);
    currentRow.append(field);
}

void CSVParser::handleLine(int line, QList<QByteArray>& fields)
{
    if (treatFirstLineAsHeaders && line == 1)
        emit headers(line, fields);
    else
        emit newLine(line, fields);
}

void CSVParser::parse(const QString& path)
{
    currentRow.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IOException(QStringLiteral("Could not open ") + path + QStringLiteral(": ") + file.errorString(), 2);
    ByteStream in(file);

    const char LF = 10, CR = 13;
    const char sep = fieldseparator.isEmpty() ? '\0' : fieldseparator.at(0);
    const char enc = fieldenclosure.isEmpty() ? '\0' : fieldenclosure.at(0);
    const bool sepSet = !fieldseparator.isEmpty();
    const bool encSet = !fieldenclosure.isEmpty();
    const bool errorHandled = isSignalConnected(QMetaMethod::fromSignal(&CSVParser::csvError));
    // Bytes that end a run of plain field text: in an unquoted field the
    // separator, the enclosure and line ends; in a quoted one the enclosure
    // alone.
    bool endsUnquoted[256] = {};
    endsUnquoted[static_cast<unsigned char>(LF)] = endsUnquoted[static_cast<unsigned char>(CR)] = true;
    if (sepSet)
        endsUnquoted[static_cast<unsigned char>(sep)] = true;
    if (encSet)
        endsUnquoted[static_cast<unsigned char>(enc)] = true;

    int line = 0;
    int field = 1;
    State state = State::Start;
    QByteArray text;

    // The field is read into one buffer that keeps its room from field to
    // field; each field gets a copy of its own.
    auto deliver = [&] {
        newField(text.isEmpty() ? QByteArray() : QByteArray(text.constData(), text.size()));
        text.resize(0);
    };
    auto lineEnd = [&](char b) {
        handleLine(line, currentRow);
        currentRow.clear();
        if (b == CR && !in.atEnd()) {
            if (in.read() != LF)
                in.back();
        }
        field = 1;
    };
    // A separator or line end closes the field being read.
    auto endsField = [&](bool isSep, bool isEol, char b) {
        if (!isSep && !isEol)
            return false;
        deliver();
        if (isSep)
            ++field;
        else
            lineEnd(b);
        state = State::Start;
        return true;
    };

    while (!in.atEnd()) {
        const char b = in.read();
        const bool isSep = sepSet && b == sep;
        const bool isEnc = encSet && b == enc;
        const bool isEol = b == LF || b == CR;
        switch (state) {
        case State::Start:
            if (field == 1)
                ++line;
            if (isSep) {
                deliver();
                ++field;
            } else if (isEnc) {
                state = State::Quoted;
            } else if (isEol) {
                deliver();
                lineEnd(b);
            } else {
                in.back(); // b starts the run
                text.append(in.runUntil(endsUnquoted));
                state = State::Unquoted;
            }
            break;
        case State::Unquoted:
            if (isEnc)
                state = State::Bad;
            else if (!endsField(isSep, isEol, b)) {
                in.back();
                text.append(in.runUntil(endsUnquoted));
            }
            break;
        case State::Quoted:
            if (isEnc)
                state = State::QuoteSeen;
            else {
                in.back();
                text.append(in.runUntil(enc));
            }
            break;
        case State::QuoteSeen:
            if (isEnc) {
                text.append(enc);
                state = State::Quoted;
            } else if (!endsField(isSep, isEol, b)) {
                text.append(b); // the enclosure before it is dropped
                state = State::Quoted;
            }
            break;
        case State::Bad: {
            if (errorHandled) {
                emit csvError(line, field,
                              QStringLiteral("An error occured reading field %1 of line %2").arg(field).arg(line));
            }
            text.clear();
            ++field;
            // Skip up to and including the next separator or line end.
            char c = b;
            for (;;) {
                if ((sepSet && c == sep) || c == LF || c == CR)
                    break;
                if (in.atEnd()) {
                    c = 0;
                    break;
                }
                c = in.read();
            }
            if (c == CR && !in.atEnd()) {
                if (in.read() != LF)
                    in.back();
            }
            state = State::Start;
            break;
        }
        }
    }

    if (!text.isEmpty()) {
        if (state == State::Quoted) {
            if (errorHandled) {
                emit csvError(line, field,
                              QStringLiteral("Unterminated quote on line %1 field %2").arg(line).arg(field));
            }
            text.clear();
        } else {
            deliver();
            handleLine(line, currentRow);
            currentRow.clear();
        }
    }
    if (!currentRow.isEmpty()) {
        handleLine(line, currentRow);
        currentRow.clear();
    }
    file.close();
    emit ParseFinished();
}
