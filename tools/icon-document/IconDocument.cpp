// Build-time tool: turns the icon set's SVG folders into the one JSON document
// that the program embeds. The document is an object with the members
// "brands", "solid" and "regular", in that order; each maps an icon's name
// (its file name without ".svg") to the file's text, names in byte order.
//
//   vorel_icondoc <svgs folder> <output file>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

namespace {

// JSON string literal of raw bytes, escaped the way JSON.stringify does.
void appendJsonString(QByteArray& out, const QByteArray& text)
{
    out += '"';
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20)
                out += QByteArray("\\u00") + QByteArray::number(u, 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
}

bool appendStyle(QByteArray& out, const QDir& root, const char* style)
{
    QDir dir(root.filePath(QString::fromLatin1(style)));
    if (!dir.exists()) {
        std::fprintf(stderr, "vorel_icondoc: no folder %s\n", qPrintable(dir.path()));
        return false;
    }
    QList<QByteArray> names;
    for (const QString& file : dir.entryList({QStringLiteral("*.svg")}, QDir::Files))
        names.append(file.chopped(4).toUtf8());
    std::sort(names.begin(), names.end());

    appendJsonString(out, style);
    out += ":{";
    bool first = true;
    for (const QByteArray& name : names) {
        QFile file(dir.filePath(QString::fromUtf8(name + ".svg")));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "vorel_icondoc: cannot read %s\n", qPrintable(file.fileName()));
            return false;
        }
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, name);
        out += ':';
        appendJsonString(out, file.readAll());
    }
    out += '}';
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vorel_icondoc <svgs folder> <output file>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    QByteArray doc = "{";
    bool ok = true;
    for (const char* style : {"brands", "solid", "regular"}) {
        if (doc.size() > 1)
            doc += ',';
        ok = ok && appendStyle(doc, root, style);
    }
    doc += '}';
    if (!ok)
        return 1;

    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(doc) != doc.size() || !out.commit()) {
        std::fprintf(stderr, "vorel_icondoc: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
